#include "viewer/Alert.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace {

// A message box sizes itself to its title, so a short title over a long message gives a
// tall, narrow box; this width lets the message read in a few lines, in any language.
constexpr int kMinimumAlertWidth = 420;

} // namespace

void showAlert(const char* titleKey, const char* messageKey, QWidget* parent)
{
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QCoreApplication::translate("Alert", titleKey));
    alert.setInformativeText(QCoreApplication::translate("Alert", messageKey));
    alert.addButton(QCoreApplication::translate("Alert", "确定"), QMessageBox::AcceptRole);
    if (auto* grid = qobject_cast<QGridLayout*>(alert.layout()))
        grid->addItem(
            new QSpacerItem(kMinimumAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
            grid->rowCount(), 0, 1, grid->columnCount());
    alert.exec();
}

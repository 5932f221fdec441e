#include "viewer/Alert.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

void showAlert(const char* titleKey, const char* messageKey, QWidget* parent)
{
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QCoreApplication::translate("Alert", titleKey));
    alert.setInformativeText(QCoreApplication::translate("Alert", messageKey));
    alert.addButton(QCoreApplication::translate("Alert", "确定"), QMessageBox::AcceptRole);
    alert.exec();
}

#include "viewer/Alert.h"

#include "platform/FileManager.h"
#include "platform/FutureWatch.h"
#include "viewer/FailureText.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

namespace {

// A message box sizes itself to its title, so a short title over a long message gives a
// tall, narrow box; this width lets the message read in a few lines, in any language.
constexpr int kMinimumAlertWidth = 420;

} // namespace

void openApplicationModal(QDialog* dialog)
{
    // QDialog::open() would make it modal to its window alone.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

QString withCause(const QString& message, const FailureCause& cause)
{
    const QString words = FailureText::of(cause);
    return words.isEmpty() ? message : message + QStringLiteral("\n\n") + words;
}

namespace {

// Opens a warning with one button "确定", modal to the whole program and owned by `parent`'s
// window, so closing the window while the alert is up takes the alert along. Returns at once:
// no event loop of its own runs while it is up.
void openAlert(QWidget* parent, const QString& title, const QString& detail)
{
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(detail);
    alert->addButton(QCoreApplication::translate("Alert", "确定"), QMessageBox::AcceptRole);
    if (auto* grid = qobject_cast<QGridLayout*>(alert->layout()))
        grid->addItem(
            new QSpacerItem(kMinimumAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
            grid->rowCount(), 0, 1, grid->columnCount());
    openApplicationModal(alert);
}

} // namespace

void showAlert(const char* titleKey, const char* messageKey, QWidget* parent,
               const FailureCause& cause)
{
    openAlert(parent, QCoreApplication::translate("Alert", titleKey),
              withCause(QCoreApplication::translate("Alert", messageKey), cause));
}

void showNoFileManagerAlert(const QUrl& url, QWidget* parent)
{
    // The answer may come from the session bus, seconds after the click.
    openAlert(parent ? parent->window() : nullptr,
              QCoreApplication::translate("Alert", "Cannot Show in File Manager"),
              QCoreApplication::translate("Alert", "No file manager answered, and no program is "
                                                   "set up to open folders. It is here:\n%1")
                  .arg(QDir::toNativeSeparators(url.toLocalFile())));
}

void revealInFileManagerOrSay(const QUrl& url, QWidget* parent)
{
    QPointer<QWidget> guard(parent);
    orv::revealInFileManager(url, parent, [guard, url] { showNoFileManagerAlert(url, guard); });
}

void showChangeNotSavedAlert(QWidget* context, const FailureCause& cause)
{
    if (!context)
        return;
    showAlert(QT_TRANSLATE_NOOP("Alert", "Change Not Saved"),
              QT_TRANSLATE_NOOP("Alert", "The change to the tags or the rating could not be saved "
                                         "in the library database. What is shown is what the "
                                         "database holds."),
              context->window(), cause);
}

void alertIfNotSaved(const QFuture<ChangeOutcome>& outcome, QWidget* context)
{
    orv::continueOn(outcome, context, [context](const ChangeOutcome& answer) {
        if (!answer.saved)
            showChangeNotSavedAlert(context, answer.cause);
    });
}

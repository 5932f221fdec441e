/*
 * Turns PhotoEditor's verdicts into messages for the user: why a file's edits are unavailable, and
 * what a finished edit that was refused met. unavailableReason checks the file's format and
 * content first and reaches permissionReason only when the file is editable, so a format reason
 * always wins over a permission reason. apply uses that one reason both to enable the menu action
 * (when the reason is empty) and as the action's tooltip. alertWhenRefused waits on the edit's
 * future and alerts only for refusals, and for failures where another program changed the photo.
 */
#include "viewer/EditAvailability.h"

#include "library/LibraryPaths.h"
#include "library/PhotoEditor.h"
#include "platform/FutureWatch.h"
#include "viewer/Alert.h"
#include "viewer/FailureText.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QWidget>

QString EditAvailability::unavailableReason(const QUrl& url)
{
    // The same path goes to editSupport and heldFormatName, so both judge one file.
    const QString path = urlPath(url);
    // Only the editable case leaves the switch; every other listed case returns a format or
    // content reason.
    switch (PhotoEditor::editSupport(path)) {
    case PhotoEditor::EditSupport::editable:
        break;
    case PhotoEditor::EditSupport::video:
        return tr("Videos cannot be rotated, flipped or cropped.");
    case PhotoEditor::EditSupport::unwritableFormat: {
        // The held format name "camera raw" is an untranslated key, so it is swapped for its
        // translation; any other format name is inserted as it comes.
        const QString format = PhotoEditor::heldFormatName(path);
        return tr("Orvanta cannot write %1 files, so it cannot rotate, flip or crop them.")
            .arg(format == QLatin1String("camera raw") ? tr("camera raw") : format);
    }
    case PhotoEditor::EditSupport::notAPicture:
        return tr("This file's content is not a picture, so Orvanta cannot rotate, flip or crop "
                  "it.");
    case PhotoEditor::EditSupport::undecodableCoding:
        // codingName translates the JPEG coding names it knows, e.g. "12-bit JPEG" becomes
        // tr("%1-bit JPEG") with 12, and passes any other name through unchanged.
        return tr("Orvanta cannot decode %1 pictures, so it cannot rotate, flip or crop them.")
            .arg(FailureText::codingName(PhotoEditor::heldFormatName(path)));
    }
    return permissionReason(url);
}

QString EditAvailability::permissionReason(const QUrl& url)
{
    // Only four access causes give a reason; any other kind, none included, gives an empty string,
    // which unavailableReason passes on so the file counts as editable.
    switch (PhotoEditor::writeAccess(urlPath(url)).kind) {
    case FailureCause::Kind::writeProtected:
        return tr("This photo is write-protected, so Orvanta cannot rotate, flip or crop it.");
    case FailureCause::Kind::folderNotWritable:
        return tr("Orvanta may not save files in this photo's folder, so it cannot rotate, flip "
                  "or crop the photo.");
    case FailureCause::Kind::notOwnerInStickyFolder:
        return tr("This photo belongs to another user, and its folder lets only a file's owner "
                  "replace it, so Orvanta cannot rotate, flip or crop it.");
    case FailureCause::Kind::ownerNotKept:
        return tr("This photo belongs to another user or to a group you are not in: an edited "
                  "copy would become yours, so Orvanta cannot rotate, flip or crop it.");
    default:
        return {};
    }
}

void EditAvailability::apply(QMenu* menu, QAction* action, const QUrl& url)
{
    const QString reason = unavailableReason(url);
    // The tooltip is set even when the reason is empty, which clears a reason left on this action
    // by an earlier call.
    action->setEnabled(reason.isEmpty());
    action->setToolTip(reason);
    // A menu shows the tooltips of its items only when asked to.
    menu->setToolTipsVisible(true);
}

void EditAvailability::alertWhenRefused(const QFuture<PhotoEditor::EditResult>& edit,
                                        QObject* context, QWidget* window)
{
    using EditResult = PhotoEditor::EditResult;
    // If the window is destroyed before the edit ends, guard.data() gives null and the alert gets
    // no parent instead of a dangling one.
    QPointer<QWidget> guard(window);
    orv::whenFinished(edit, context, [guard](const QFuture<EditResult>& done) {
        // A cancelled edit, or one that produced no result, leaves nothing to report.
        if (done.isCanceled() || done.resultCount() == 0)
            return;
        // QT_TRANSLATE_NOOP only marks these strings for extraction under the "Alert" context; the
        // pointers hold the source text.
        const char* title = nullptr;
        const char* message = nullptr;
        const EditResult result = done.result();
        switch (result.outcome) {
        // A written edit, or one replaced without syncing, needs no alert.
        case PhotoEditor::Outcome::written:
        case PhotoEditor::Outcome::replacedUnsynced:
            return;
        case PhotoEditor::Outcome::failed:
            // Another program's version of the photo was kept rather than overwritten: the
            // user must learn why the edit did not happen. Other failures are only printed.
            if (result.cause.kind != FailureCause::Kind::changedByAnotherProgram)
                return;
            title = QT_TRANSLATE_NOOP("Alert", "Edit Not Saved");
            message =
                QT_TRANSLATE_NOOP("Alert", "The edit could not be saved. The photo is unchanged.");
            break;
        case PhotoEditor::Outcome::refused:
            // The alert names the cause the edit met, which may not be the one the menu
            // checked when it opened: the photo may have become write-protected since.
            switch (result.cause.kind) {
            // A refusal with no cause means the format or content would not survive a rewrite,
            // which the name alone cannot show when the menu opens.
            case FailureCause::Kind::none:
                title = QT_TRANSLATE_NOOP("Alert", "Cannot Edit This Photo");
                message = QT_TRANSLATE_NOOP("Alert", "This photo cannot be edited in place: its "
                                                     "format or content would not survive a "
                                                     "rewrite. The photo is unchanged.");
                break;
            case FailureCause::Kind::writeProtected:
                title = QT_TRANSLATE_NOOP("Alert", "This Photo Is Write-Protected");
                message = QT_TRANSLATE_NOOP("Alert", "The photo is unchanged.");
                break;
            case FailureCause::Kind::folderNotWritable:
                title = QT_TRANSLATE_NOOP("Alert", "This Photo's Folder Is Write-Protected");
                message = QT_TRANSLATE_NOOP("Alert", "The photo is unchanged.");
                break;
            case FailureCause::Kind::damaged:
                title = QT_TRANSLATE_NOOP("Alert", "This Photo Is Damaged");
                message = QT_TRANSLATE_NOOP("Alert", "The photo is unchanged.");
                break;
            // Any other cause gets a generic title; the cause itself still reaches showAlert.
            default:
                title = QT_TRANSLATE_NOOP("Alert", "Cannot Edit This Photo");
                message = QT_TRANSLATE_NOOP("Alert", "The photo is unchanged.");
                break;
            }
            break;
        }
        // result.cause goes along so the alert can show the cause below the message.
        showAlert(title, message, guard.data(), result.cause);
    });
}

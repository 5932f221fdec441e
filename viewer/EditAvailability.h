#pragma once

#include "library/PhotoEditor.h"

#include <QCoreApplication>
#include <QFuture>
#include <QString>
#include <QUrl>

class QAction;
class QMenu;
class QObject;
class QWidget;

// The one rule by which the grid's and the viewer's context menus offer the edits of a file
// (turns, mirrors, crop): only for pictures in a format that can be read and written back
// here, that the user may change, in a folder they may write. Decided by the file's name, its first
// bytes and the system's access check. GUI thread.
class EditAvailability {
    Q_DECLARE_TR_FUNCTIONS(EditAvailability)

public:
    // Empty when the file can be edited; otherwise why not, in the user's language.
    static QString unavailableReason(const QUrl& url);
    // Empty when the user may rewrite the file (and its crop backup beside it); otherwise
    // why not: the file is write-protected, or its folder is not writable.
    static QString permissionReason(const QUrl& url);

    // Disables `action` of `menu` when the file cannot be edited and shows the reason as its
    // tooltip.
    static void apply(QMenu* menu, QAction* action, const QUrl& url);

    // Once `edit` has finished, tells the user over `window` when it refused to touch the
    // photo to protect it (the name alone cannot tell a file whose content would not survive a
    // rewrite; the photo may have become write-protected since the menu opened; another
    // program changed it meanwhile), with the cause in plain words below the message. An edit
    // that failed is only on the console. Nothing when `context` is gone first. GUI thread.
    static void alertWhenRefused(const QFuture<PhotoEditor::EditResult>& edit, QObject* context,
                                 QWidget* window);
};

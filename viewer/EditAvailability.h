#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

class QAction;
class QMenu;

// The one rule by which the grid's and the viewer's context menus offer the edits of a file
// (turns, mirrors, crop): only for pictures in a format that can be written back here.
// Decided by the file's name, without reading it. GUI thread.
class EditAvailability {
    Q_DECLARE_TR_FUNCTIONS(EditAvailability)

public:
    // Empty when the file can be edited; otherwise why not, in the user's language.
    static QString unavailableReason(const QUrl& url);

    // Disables `action` of `menu` when the file cannot be edited and shows the reason as its
    // tooltip.
    static void apply(QMenu* menu, QAction* action, const QUrl& url);
};

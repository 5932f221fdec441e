#include "viewer/EditAvailability.h"

#include "library/LibraryPaths.h"
#include "library/PhotoEditor.h"

#include <QAction>
#include <QMenu>

QString EditAvailability::unavailableReason(const QUrl& url)
{
    const QString path = urlPath(url);
    switch (PhotoEditor::editSupport(path)) {
    case PhotoEditor::EditSupport::editable:
        return {};
    case PhotoEditor::EditSupport::video:
        return tr("Videos cannot be rotated, flipped or cropped.");
    case PhotoEditor::EditSupport::unwritableFormat:
        break;
    }
    return tr("Orvanta cannot write %1 files, so it cannot rotate, flip or crop them.")
        .arg(pathExtension(path).toUpper());
}

void EditAvailability::apply(QMenu* menu, QAction* action, const QUrl& url)
{
    const QString reason = unavailableReason(url);
    action->setEnabled(reason.isEmpty());
    action->setToolTip(reason);
    // A menu shows the tooltips of its items only when asked to.
    menu->setToolTipsVisible(true);
}

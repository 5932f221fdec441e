#include "app/grid/GridContextMenu.h"

#include "app/MainWindowState.h"
#include "library/MediaEdits.h"
#include "library/OrvManage.h"
#include "viewer/Alert.h"
#include "viewer/EditAvailability.h"
#include "viewer/ExportFlow.h"
#include "viewer/PhotoshopHandOff.h"
#include "viewer/RotateMenu.h"

#include <QHash>
#include <QMenu>
#include <algorithm>
#include <climits>

GridContextMenu::GridContextMenu(OrvManage& manager, MainWindowState& state, ExportFlow& exportFlow,
                                 QWidget* window)
    : QObject(window), m_manager(manager), m_state(state), m_exportFlow(exportFlow),
      m_window(window)
{
}

QMenu* GridContextMenu::buildMenu(const QUrl& clicked, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QWidget* window = m_window;
    menu->addAction(tr("Open in Finder"), menu,
                    [clicked, window] { revealInFileManagerOrSay(clicked, window); });
    menu->addAction(tr("Open in Photoshop"), menu,
                    [clicked, window] { openInPhotoshop(clicked, window); });
    menu->addSeparator();

    // Edits act on the clicked file only, whatever else is selected. The manager rewrites
    // the file and announces it; nothing here waits for that. Files it cannot write back
    // have the submenu disabled, with the reason.
    // The menu is gone by the time the edit ends: its outcome is followed here.
    RotateMenu::add(menu, clicked, this, [this, clicked](const ImageTransform& transform) {
        EditAvailability::alertWhenRefused(m_manager.edits().transformImage(clicked, transform),
                                           this, m_window);
    });
    menu->addSeparator();

    // The targets are taken when the item is chosen.
    menu->addAction(tr("Export…"), menu,
                    [this, clicked] { m_exportFlow.start(exportTargets(clicked)); });
    menu->addSeparator();
    menu->addAction(tr("Delete"), menu,
                    [this, clicked] { m_manager.edits().deleteImages(deleteTargets(clicked)); });
    return menu;
}

void GridContextMenu::popup(const QUrl& clicked, const QPoint& globalPosition)
{
    QMenu* menu = buildMenu(clicked, m_window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

QList<QUrl> GridContextMenu::exportTargets(const QUrl& clicked) const
{
    if (m_state.selection().contains(clicked))
        return orderedSelection();
    return {clicked};
}

QList<QUrl> GridContextMenu::deleteTargets(const QUrl& clicked) const
{
    const QSet<QUrl>& selection = m_state.selection();
    if (selection.contains(clicked) && selection.size() >= 2)
        return orderedSelection();
    return {clicked};
}

QList<QUrl> GridContextMenu::orderedSelection() const
{
    QHash<QUrl, int> position;
    int next = 0;
    for (const QUrl& url : m_manager.imageURLs())
        position.insert(url, next++);
    for (const SearchResult& result : m_state.searchResults()) {
        if (!position.contains(result.url))
            position.insert(result.url, next++);
    }
    QList<QUrl> ordered(m_state.selection().begin(), m_state.selection().end());
    std::sort(ordered.begin(), ordered.end(), [&position](const QUrl& a, const QUrl& b) {
        const int pa = position.value(a, INT_MAX);
        const int pb = position.value(b, INT_MAX);
        if (pa != pb)
            return pa < pb;
        return a.path() < b.path();
    });
    return ordered;
}

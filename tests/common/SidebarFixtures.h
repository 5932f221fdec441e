#pragma once

#include "app/sidebar/ProgressRing.h"
#include "app/sidebar/SidebarDelegate.h"
#include "app/sidebar/SidebarView.h"
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

// The visible popup menu's action texts, separators as "|".
inline QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    if (!menu)
        return texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

inline QAction* menuAction(const QMenu* menu, const QString& text)
{
    if (menu)
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

// The middle of a row in the sidebar's list, scrolled into view.
inline QPoint rowCentre(SidebarView& sidebar, const QModelIndex& index)
{
    QTreeView* list = sidebar.list();
    list->scrollTo(index);
    return list->visualRect(index).center();
}

// Right-clicks the row as the mouse would and returns the menu that opened.
inline QMenu* openContextMenu(SidebarView& sidebar, const QModelIndex& index)
{
    QWidget* viewport = sidebar.list()->viewport();
    const QPoint local = rowCentre(sidebar, index);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, viewport->mapToGlobal(local));
    QApplication::sendEvent(viewport, &event);
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 2000);
    return menu;
}

// Right-clicks the row through its window, as the desktop delivers it (the press, then the
// menu request, then the release), and returns the menu that opened.
inline QMenu* rightClickRow(SidebarView& sidebar, const QModelIndex& index)
{
    QWidget* viewport = sidebar.list()->viewport();
    QWidget* window = viewport->window();
    const QPoint at = viewport->mapTo(window, rowCentre(sidebar, index));
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 2000);
    return menu;
}

// Clicks a row of the sidebar's list.
inline void clickRow(SidebarView& sidebar, const QModelIndex& index)
{
    const QPoint at = rowCentre(sidebar, index);
    QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, at);
}

// The entry of a folder row: the row's section and the folder at `path`.
inline SidebarEntry folderEntry(SidebarEntry::FolderType type, const QString& path)
{
    return SidebarEntry::forFolder(type, Folder{QUrl::fromLocalFile(path), std::nullopt}.id());
}

inline QModelIndex libraryRow(const SidebarView& sidebar, const QString& path)
{
    return sidebar.indexForEntry(folderEntry(SidebarEntry::FolderType::library, path));
}

inline QModelIndex favoriteRow(const SidebarView& sidebar, const QString& path)
{
    return sidebar.indexForEntry(folderEntry(SidebarEntry::FolderType::favorite, path));
}

inline QModelIndex ratingRow(const SidebarView& sidebar, int rating)
{
    return sidebar.indexForEntry(SidebarEntry::forRating(rating));
}

inline QModelIndex tagRow(const SidebarView& sidebar, const QString& tag)
{
    return sidebar.indexForEntry(SidebarEntry::forTag(tag));
}

// The "No tags" note while there are no tags, else an invalid index.
inline QModelIndex noTagsRow(const SidebarView& sidebar)
{
    const QModelIndex first =
        sidebar.model()->index(0, 0, sidebar.sectionIndex(SidebarView::Section::tags));
    return sidebar.model()->kind(first) == SidebarModel::RowKind::note ? first : QModelIndex();
}

// The text a row shows: a folder's name, a rating's stars, a tag's title, a title or note.
inline QString rowText(const QModelIndex& index)
{
    return index.data(Qt::DisplayRole).toString();
}

// The count a rating row shows beside its stars; empty until the store has answered.
inline QString countText(const QModelIndex& index)
{
    const QVariant count = index.data(SidebarModel::countRole);
    return count.isValid() ? QString::number(count.toInt()) : QString();
}

inline bool isRowSelected(const SidebarView& sidebar, const QModelIndex& index)
{
    return index.isValid() && sidebar.list()->selectionModel()->isSelected(index);
}

// The names of the rows under `parent`, in their order.
inline QStringList childNames(const SidebarView& sidebar, const QModelIndex& parent)
{
    QStringList names;
    for (int row = 0; row < sidebar.model()->rowCount(parent); ++row)
        names << rowText(sidebar.model()->index(row, 0, parent));
    return names;
}

// What the folder row's badge shows.
inline ProcessingBadge::Look badgeOf(const SidebarView& sidebar, const QModelIndex& index)
{
    return sidebar.delegate()->folderLayout(index).badge;
}

// Whether the folder row shows the favourite star: not while it is a rename field.
inline bool isStarShown(const SidebarView& sidebar, const QModelIndex& index)
{
    if (sidebar.isRenaming(index))
        return false;
    return !sidebar.delegate()->folderLayout(index).star.isEmpty();
}

// The tooltip the list shows with the mouse resting at `local` in its viewport; empty when
// none shows.
inline QString toolTipAt(SidebarView& sidebar, const QPoint& local)
{
    QToolTip::hideText();
    QWidget* viewport = sidebar.list()->viewport();
    QHelpEvent event(QEvent::ToolTip, local, viewport->mapToGlobal(local));
    QApplication::sendEvent(viewport, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

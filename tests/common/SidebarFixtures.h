#pragma once

#include "app/sidebar/SidebarView.h"
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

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

// Right-clicks the widget as the mouse would and returns the menu that opened.
inline QMenu* openContextMenu(QWidget* widget)
{
    const QPoint local = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &event);
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 2000);
    return menu;
}

// Clicks a row of the sidebar's list.
inline void clickRow(SidebarView& sidebar, QTreeWidgetItem* item)
{
    QTreeWidget* list = sidebar.list();
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

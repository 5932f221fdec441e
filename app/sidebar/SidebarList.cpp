/*
 * Turns every press on a selectable row into a single-row selection and leaves the selection
 * unchanged for anything else.
 */
#include "app/sidebar/SidebarList.h"

SidebarList::SidebarList(QWidget* parent) : QTreeView(parent) {}

QItemSelectionModel::SelectionFlags SidebarList::selectionCommand(const QModelIndex& index,
                                                                  const QEvent*) const
{
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
        return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect;
}

#pragma once

#include <QTreeView>

// The sidebar's list. A click or key press can only move the selection to another entry:
// section titles, the "No tags" note, empty space and Ctrl-clicks never leave the sidebar
// without a selection, which would clear the library's filter.
class SidebarList : public QTreeView {
    Q_OBJECT

public:
    explicit SidebarList(QWidget* parent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
};

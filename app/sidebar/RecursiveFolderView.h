#pragma once

#include "library/Folder.h"
#include "library/SidebarItem.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class FolderItemView;
class OrvManage;
class QTreeWidget;
class QTreeWidgetItem;

// A folder and its subfolders as a collapsible tree of FolderItemView rows inside the
// sidebar's list, to any depth. The tree is brought in line with a new folder value by
// identity: rows of folders that stay keep their widgets, their rename field and their
// expansion, so the tree is never rebuilt while the library manager reports progress.
class RecursiveFolderView {
public:
    using ItemType = SidebarItem::ItemType;
    using List = std::vector<std::unique_ptr<RecursiveFolderView>>;
    enum class Subfolders { shown, hidden };

    // What every view of one sidebar shares. `expanded` holds the selection strings of the
    // expanded rows, so that a row built again (after the folders were reordered) opens as
    // it was.
    struct Context {
        OrvManage& manager;
        QTreeWidget& tree;
        QSet<QString>& expanded;
    };

    RecursiveFolderView(const Context& context, QTreeWidgetItem& parent, int index,
                        const Folder& folder, ItemType parentType, Subfolders subfolders);
    ~RecursiveFolderView();
    RecursiveFolderView(const RecursiveFolderView&) = delete;
    RecursiveFolderView& operator=(const RecursiveFolderView&) = delete;

    const Folder& folder() const { return m_folder; }
    // The list tag of the row: the type's name, "-" and the folder's identity.
    QString selectionString() const;
    QTreeWidgetItem* item() const { return m_item; }
    FolderItemView* row() const { return m_row; }
    const List& children() const { return m_children; }

    // Takes a new value of the same folder: the row keeps its state, the subfolder rows are
    // brought in line by identity.
    void update(const Folder& folder);

    // This view and every view below it, depth first.
    void forEach(const std::function<void(RecursiveFolderView&)>& visit);

    // Brings `views` under `parent` in line with `folders`: views whose folder stays are
    // updated in place, others are added or removed. Only when the remaining folders
    // changed their order is the level built again.
    static void reconcile(List& views, QTreeWidgetItem& parent, const QList<Folder>& folders,
                          const Context& context, ItemType parentType, Subfolders subfolders);

private:
    Context m_context;
    Folder m_folder;
    ItemType m_type;
    Subfolders m_subfolders;
    QPointer<QTreeWidget> m_tree;
    QTreeWidgetItem* m_item;
    QPointer<FolderItemView> m_row;
    List m_children;
};

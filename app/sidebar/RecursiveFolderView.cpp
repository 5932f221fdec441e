/*
 * Keeps a tree of QTreeWidgetItem rows, each carrying a FolderItemView widget, in step with a
 * Folder and its subfolders. The constructor inserts its item at the given child index, attaches
 * the row widget and builds the children through reconcile. Later, update and reconcile match
 * folders to existing views by id, so rows that stay keep their widgets. All views of one sidebar
 * share one Context, whose expanded set reopens rows built again.
 */
#include "app/sidebar/RecursiveFolderView.h"

#include "app/sidebar/FolderItemView.h"
#include "library/MediaSorting.h"

#include <QFileInfo>
#include <QTreeWidget>
#include <algorithm>

namespace {

// The identities of `ids` that also occur in `others`, in their order in `ids`.
QStringList commonInOrder(const QStringList& ids, const QStringList& others)
{
    // For example, ids [a,b,c] with others [c,a] gives [a,c]. Comparing the result both ways round
    // shows whether the shared ids changed their order.
    QStringList result;
    for (const QString& id : ids)
        if (others.contains(id))
            result.append(id);
    return result;
}

// Subfolders by name, in the grid's file name order: the disk lists them in no useful order.
QList<Folder> byName(QList<Folder> folders)
{
    // The sort is stable, so folders whose names compare equal keep the order they came in.
    const QCollator collator = MediaSorting::fileNameCollator();
    std::stable_sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) {
        return collator.compare(QFileInfo(a.path()).fileName(), QFileInfo(b.path()).fileName()) < 0;
    });
    return folders;
}

} // namespace

RecursiveFolderView::RecursiveFolderView(const Context& context, QTreeWidgetItem& parent, int index,
                                         const Folder& folder, ItemType parentType,
                                         Subfolders subfolders)
    : m_context(context), m_folder(folder), m_type(parentType), m_subfolders(subfolders),
      m_tree(&context.tree), m_item(new QTreeWidgetItem)
{
    // The item is placed at `index` so that it matches the view's position in its parent's List.
    parent.insertChild(index, m_item);
    m_item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_item->setData(0, SidebarRow::selectionRole, selectionString());
    m_item->setSizeHint(0, QSize(-1, SidebarRow::rowHeight));
    m_row = new FolderItemView(context.manager, folder, parentType);
    // m_row is a QPointer, so it reads null if the tree deletes the widget.
    context.tree.setItemWidget(m_item, 0, m_row);
    // Children are built only when subfolders are shown and the folder's children hold a value.
    if (m_subfolders == Subfolders::shown && folder.children)
        reconcile(m_children, *m_item, byName(*folder.children), m_context, m_type, m_subfolders);
    // Only a row with child rows is reopened from the shared expanded set.
    if (!m_children.empty() && context.expanded.contains(selectionString()))
        m_item->setExpanded(true);
}

RecursiveFolderView::~RecursiveFolderView()
{
    // Children go first: each child deletes its own item while this item still holds it, so the
    // child items are never deleted twice.
    m_children.clear();
    // Items left when the list itself is being destroyed belong to it.
    if (m_tree)
        delete m_item;
}

QString RecursiveFolderView::selectionString() const
{
    return SidebarItem{m_folder, m_type}.id();
}

void RecursiveFolderView::update(const Folder& folder)
{
    m_folder = folder;
    // The row widget may already be gone along with the tree.
    if (m_row)
        m_row->setFolder(folder);
    // Absent children count as an empty list, which removes every child view. With hidden
    // subfolders the children are never touched.
    if (m_subfolders == Subfolders::shown)
        reconcile(m_children, *m_item, byName(folder.children.value_or(QList<Folder>())), m_context,
                  m_type, m_subfolders);
}

void RecursiveFolderView::forEach(const std::function<void(RecursiveFolderView&)>& visit)
{
    // The visit is pre-order: a parent is visited before its subfolders.
    visit(*this);
    for (const auto& child : m_children)
        child->forEach(visit);
}

void RecursiveFolderView::reconcile(List& views, QTreeWidgetItem& parent,
                                    const QList<Folder>& folders, const Context& context,
                                    ItemType parentType, Subfolders subfolders)
{
    QStringList newIds;
    for (const Folder& folder : folders)
        newIds.append(folder.id());
    QStringList oldIds;
    for (const auto& view : views)
        oldIds.append(view->folder().id());

    // Example: old [a,b,c] and new [c,a,d] give [a,c] against [c,a], so the level is cleared. Old
    // [a,b] and new [a,c,b] both give [a,b], so the level is kept.
    if (commonInOrder(oldIds, newIds) != commonInOrder(newIds, oldIds)) {
        // Moving an item would drop its row widget; build the level again instead.
        views.clear();
    } else {
        // Destroying a removed view deletes its item. The views that remain keep the same relative
        // order as `folders`.
        views.erase(
            std::remove_if(views.begin(), views.end(),
                           [&](const auto& view) { return !newIds.contains(view->folder().id()); }),
            views.end());
    }

    // The kept views are now a subsequence of `folders`, so each position either matches or needs
    // a new view. Example: views [a,b] with new [a,c,b]: 0 matches a, 1 inserts c, 2 matches b.
    for (int i = 0; i < folders.size(); ++i) {
        const auto position = views.begin() + i;
        if (position != views.end() && (*position)->folder().id() == newIds[i]) {
            (*position)->update(folders[i]);
            continue;
        }
        // The new view inserts its item as child i of parent, matching its place in `views`.
        views.insert(position, std::make_unique<RecursiveFolderView>(context, parent, i, folders[i],
                                                                     parentType, subfolders));
    }
}

/*
 * Keeps the sidebar's rows in a tree of Node objects, and each model index carries its Node as the
 * internal pointer; m_root is the invisible parent of the four sections. The favourites and
 * library sections are brought in line with the manager's lists by reconcile, which removes and
 * inserts only what changed. Every row change goes through insertNodes or removeNodes, which keep
 * the path and key tables in step. The tags section is rebuilt whole by showTags. Counts come from
 * a background read started by refreshCounts and are applied on the GUI thread only if
 * m_countReads still takes the answer; processing roles are read from the pipeline on demand, so
 * reports only emit dataChanged.
 */
#include "app/sidebar/SidebarModel.h"

#include "library/FolderPipeline.h"
#include "library/LibraryPaths.h"
#include "library/MediaSorting.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/FutureWatch.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>

// A row of the tree: row must equal the node's position in parent->children, because indexOf
// rebuilds indexes from it; renumber restores this after every insert or removal.
struct SidebarModel::Node {
    RowKind kind = RowKind::section;
    Node* parent = nullptr;
    int row = 0;
    Nodes children;

    Section section = Section::favorites; // section rows
    Folder folder;                        // folder rows
    SidebarEntry::FolderType type = SidebarEntry::FolderType::library;
    // Set from folder.path() when the node is made; reconcile later replaces folder but not path,
    // and m_foldersByPath is keyed by this value.
    QString path;
    int rating = 0;           // rating rows
    QString tag;              // tag rows
    std::optional<int> count; // rating and tag rows; none until the store has answered

    // Section and note nodes fall through to the default and would give a tag entry with an empty
    // tag; entry(), data() and indexFolders only call this for folder, rating and tag rows.
    SidebarEntry entry() const
    {
        switch (kind) {
        case RowKind::folder:
            return SidebarEntry::forFolder(type, folder.id());
        case RowKind::rating:
            return SidebarEntry::forRating(rating);
        default:
            return SidebarEntry::forTag(tag);
        }
    }
};

namespace {

// The identities of `ids` that also occur in `others`, in their order in `ids`.
QStringList commonInOrder(const QStringList& ids, const QStringList& others)
{
    QStringList result;
    for (const QString& id : ids)
        if (others.contains(id))
            result.append(id);
    return result;
}

// Subfolders by name, in the grid's file name order: the disk lists them in no useful order.
QList<Folder> byName(QList<Folder> folders)
{
    const QCollator collator = MediaSorting::fileNameCollator();
    // The stable sort keeps the given order among names the collator ranks equal.
    std::stable_sort(folders.begin(), folders.end(), [&](const Folder& a, const Folder& b) {
        return collator.compare(QFileInfo(a.path()).fileName(), QFileInfo(b.path()).fileName()) < 0;
    });
    return folders;
}

// The roles whose values come from the pipeline, sent together whenever a folder's processing
// changes.
const QList<int>& processingRoles()
{
    static const QList<int> roles{SidebarModel::processingStateRole, SidebarModel::progressRole,
                                  SidebarModel::detailsRole, SidebarModel::vectorFailuresRole};
    return roles;
}

} // namespace

SidebarModel::SidebarModel(OrvManage& manager, QObject* parent)
    : QAbstractItemModel(parent), m_manager(manager), m_root(std::make_unique<Node>()),
      m_countTimer(new QTimer(this))
{
    // Sections are pushed in enum order, so section() can index m_root->children by the enum's
    // value.
    for (const Section section :
         {Section::favorites, Section::library, Section::ratings, Section::tags}) {
        auto node = std::make_unique<Node>();
        node->section = section;
        node->parent = m_root.get();
        node->row = int(m_root->children.size());
        m_root->children.push_back(std::move(node));
    }
    Node& ratings = this->section(Section::ratings);
    // The five rating rows are fixed: rating n sits at row n-1, which indexForEntry relies on.
    for (int rating = 1; rating <= 5; ++rating) {
        auto node = std::make_unique<Node>();
        node->kind = RowKind::rating;
        node->parent = &ratings;
        node->row = rating - 1;
        node->rating = rating;
        ratings.children.push_back(std::move(node));
    }

    // A zero-interval single-shot timer folds the change signals of one event-loop pass into one
    // read, because start() on a pending timer only restarts it.
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(0);
    connect(m_countTimer, &QTimer::timeout, this, &SidebarModel::refreshCounts);

    // The folder rows are built before the manager's signals are connected; the tags section stays
    // empty until the first count read answers.
    rebuildFavorites();
    rebuildLibrary();
    refreshCounts();

    connect(&m_manager, &OrvManage::favoriteFoldersChanged, this, &SidebarModel::rebuildFavorites);
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this, &SidebarModel::rebuildLibrary);
    connect(&m_manager, &OrvManage::allTagsChanged, this, &SidebarModel::rebuildTags);
    connect(&m_manager.pipeline(), &FolderPipeline::folderProcessingChanged, this,
            &SidebarModel::folderProcessingChanged);
    // The counts change with tags, ratings, deletions and removed folders; progress reports
    // leave them alone, so the store is not asked many times a second.
    connect(&m_manager, &OrvManage::changed, this, &SidebarModel::scheduleCountRefresh);
    connect(&m_manager, &OrvManage::imageURLsChanged, this, &SidebarModel::scheduleCountRefresh);
    // libraryFoldersChanged both rebuilds the library tree above and schedules a count read here.
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this,
            &SidebarModel::scheduleCountRefresh);
}

SidebarModel::~SidebarModel() = default;

// ---- Look-ups ------------------------------------------------------------------------------

SidebarModel::Node* SidebarModel::node(const QModelIndex& index) const
{
    // An invalid index stands for the root, so the top level is handled like any other parent; for
    // example, rowCount of an invalid index is 4.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

QModelIndex SidebarModel::indexOf(const Node* node) const
{
    // Any node other than the root gets its index from its stored row, so that row must be
    // current.
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

SidebarModel::Node& SidebarModel::section(Section section) const
{
    // Relies on the sections being m_root's first four children, in enum order.
    return *m_root->children[size_t(section)];
}

QModelIndex SidebarModel::sectionIndex(Section section) const
{
    return indexOf(&this->section(section));
}

QModelIndex SidebarModel::indexForEntry(const SidebarEntry& entry) const
{
    switch (entry.kind) {
    case SidebarEntry::Kind::folder:
        // Folder rows are found by key; when several rows share a key, the one the table holds is
        // returned.
        return indexOf(m_foldersByKey.value(entry.key()));
    case SidebarEntry::Kind::rating:
        // Ratings outside 1 to 5 give an invalid index instead of reading past the five rows.
        if (entry.rating >= 1 && entry.rating <= 5)
            return indexOf(section(Section::ratings).children[size_t(entry.rating - 1)].get());
        return {};
    case SidebarEntry::Kind::tag:
        // A linear search; the note row is passed over by its kind.
        for (const auto& child : section(Section::tags).children)
            if (child->kind == RowKind::tag && child->tag == entry.tag)
                return indexOf(child.get());
        return {};
    }
    return {};
}

SidebarModel::RowKind SidebarModel::kind(const QModelIndex& index) const
{
    return node(index)->kind;
}

std::optional<SidebarEntry> SidebarModel::entry(const QModelIndex& index) const
{
    const Node* n = node(index);
    // The root, the section titles and the note give no entry, the same rows that flags() leaves
    // unselectable.
    if (!index.isValid() || n->kind == RowKind::section || n->kind == RowKind::note)
        return std::nullopt;
    return n->entry();
}

std::optional<Folder> SidebarModel::folder(const QModelIndex& index) const
{
    const Node* n = node(index);
    if (!index.isValid() || n->kind != RowKind::folder)
        return std::nullopt;
    return n->folder;
}

QString SidebarModel::tagTitle(const QString& tag, int count)
{
    // Both values go in at once, so a tag that itself contains "%2" stays as it is.
    return tr("%1(%2)").arg(tag, QString::number(count));
}

// ---- QAbstractItemModel --------------------------------------------------------------------

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* p = node(parent);
    // Only column 0 exists, and a row out of range gives an invalid index instead of reading past
    // the children.
    if (column != 0 || row < 0 || row >= int(p->children.size()))
        return {};
    return createIndex(row, column, p->children[size_t(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    return indexOf(node(index)->parent);
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, so a parent in another column counts none.
    if (parent.column() > 0)
        return 0;
    return int(node(parent)->children.size());
}

int SidebarModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool SidebarModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const RowKind kind = node(index)->kind;
    // Section titles and the note are enabled but not selectable, so SidebarList ignores clicks on
    // them.
    if (kind == RowKind::section || kind == RowKind::note)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node& n = *node(index);
    // kindRole answers for every kind of row, before the switch by kind.
    if (role == kindRole)
        return int(n.kind);
    switch (n.kind) {
    case RowKind::section:
        if (role != Qt::DisplayRole)
            return {};
        switch (n.section) {
        case Section::favorites:
            return tr("Favorites");
        case Section::library:
            return tr("照片库");
        case Section::ratings:
            return tr("Ratings");
        case Section::tags:
            return tr("Tags");
        }
        return {};
    case RowKind::note:
        return role == Qt::DisplayRole ? QVariant(tr("No tags")) : QVariant();
    case RowKind::rating:
        // Rating n shows n copies of the star character U+2605, for example three stars for rating
        // 3.
        if (role == Qt::DisplayRole)
            return QString(n.rating, QChar(0x2605));
        if (role == countRole)
            return n.count ? QVariant(*n.count) : QVariant();
        if (role == entryRole)
            return QVariant::fromValue(n.entry());
        return {};
    case RowKind::tag:
        if (role == Qt::DisplayRole)
            return tagTitle(n.tag, n.count.value_or(0));
        if (role == countRole)
            return n.count ? QVariant(*n.count) : QVariant();
        if (role == entryRole)
            return QVariant::fromValue(n.entry());
        return {};
    case RowKind::folder:
        break;
    }

    switch (role) {
    case Qt::DisplayRole:
        return lastPathComponent(n.path);
    case entryRole:
        return QVariant::fromValue(n.entry());
    case folderRole:
        return QVariant::fromValue(n.folder);
    case processingStateRole:
        // The processing roles are asked of the pipeline by path on each call, so no copy here can
        // fall behind; a path without progress reads as 0.
        return int(m_manager.pipeline().processingState(n.path));
    case progressRole:
        return m_manager.pipeline().progress().value(n.path, 0.0);
    case detailsRole:
        return m_manager.pipeline().details().value(n.path);
    case vectorFailuresRole:
        return QVariant::fromValue(m_manager.pipeline().vectorFailures().value(n.path));
    case favoriteRole: {
        // The favourite flag is found on each call by matching the folder's identity against the
        // manager's whole favourites list.
        const QString id = n.folder.id();
        for (const Folder& favorite : m_manager.favoriteFolders())
            if (favorite.id() == id)
                return true;
        return false;
    }
    default:
        return {};
    }
}

// ---- Rows ----------------------------------------------------------------------------------

void SidebarModel::renumber(Nodes& nodes)
{
    // Called after every insert or removal, because the rows after the change point shift.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->row = int(i);
}

std::unique_ptr<SidebarModel::Node> SidebarModel::makeFolderNode(Node* parent, const Folder& folder,
                                                                 SidebarEntry::FolderType type,
                                                                 Subfolders subfolders)
{
    auto node = std::make_unique<Node>();
    node->kind = RowKind::folder;
    node->parent = parent;
    node->folder = folder;
    node->type = type;
    node->path = folder.path();
    // Favourites pass hidden and get flat rows; library roots pass shown and bring in their whole
    // known subtree, sorted by name at each level; a folder without a children list gets no child
    // rows.
    if (subfolders == Subfolders::shown && folder.children) {
        for (const Folder& child : byName(*folder.children))
            node->children.push_back(makeFolderNode(node.get(), child, type, subfolders));
        renumber(node->children);
    }
    return node;
}

void SidebarModel::insertNodes(Node& parent, int row, Nodes nodes)
{
    if (nodes.empty())
        return;
    // The new nodes enter the look-up tables before they join the tree, and the whole list is
    // renumbered because later rows move down.
    beginInsertRows(indexOf(&parent), row, row + int(nodes.size()) - 1);
    for (const auto& node : nodes)
        indexFolders(*node, Indexing::add);
    parent.children.insert(parent.children.begin() + row, std::make_move_iterator(nodes.begin()),
                           std::make_move_iterator(nodes.end()));
    renumber(parent.children);
    endInsertRows();
}

void SidebarModel::removeNodes(Node& parent, int first, int last)
{
    // An empty range does nothing; for example, clearing a parent without children passes 0 to -1.
    if (first > last)
        return;
    beginRemoveRows(indexOf(&parent), first, last);
    // Views look rows up while they hear of the removal.
    for (int row = first; row <= last; ++row)
        indexFolders(*parent.children[size_t(row)], Indexing::remove);
    // Erasing destroys the whole subtree, whose rows have already left the tables above, so no
    // table keeps a pointer to a freed node.
    parent.children.erase(parent.children.begin() + first, parent.children.begin() + last + 1);
    renumber(parent.children);
    endRemoveRows();
}

void SidebarModel::reconcile(Node& parent, const QList<Folder>& folders,
                             SidebarEntry::FolderType type, Subfolders subfolders)
{
    QStringList newIds;
    for (const Folder& folder : folders)
        newIds.append(folder.id());
    QStringList oldIds;
    for (const auto& child : parent.children)
        oldIds.append(child->folder.id());

    // If the folders both lists share appear in another order, every row is rebuilt. For example,
    // old A,B,C and new C,A give A,C against C,A, so all rows go; old A,B,C and new A,C,D give A,C
    // twice, so only B goes.
    if (commonInOrder(oldIds, newIds) != commonInOrder(newIds, oldIds)) {
        // Reordered folders are built again at their new places.
        removeNodes(parent, 0, int(parent.children.size()) - 1);
    } else {
        // Walking backwards keeps the indexes of the rows not yet visited valid while rows are
        // removed.
        for (int i = int(oldIds.size()) - 1; i >= 0; --i)
            if (!newIds.contains(oldIds[i]))
                removeNodes(parent, i, i);
    }

    for (int i = 0; i < folders.size(); ++i) {
        // After the removals, the kept rows are in the new relative order, so each new position
        // either holds the same folder already or takes a new row there. For example, A,C and new
        // A,C,D keeps A and C and inserts D at 2.
        if (i < int(parent.children.size()) &&
            parent.children[size_t(i)]->folder.id() == newIds[i]) {
            Node& child = *parent.children[size_t(i)];
            // Only folder is refreshed: type and path stay as they were when the row was made.
            child.folder = folders[i];
            if (subfolders == Subfolders::shown)
                reconcile(child, byName(folders[i].children.value_or(QList<Folder>())), type,
                          subfolders);
            continue;
        }
        Nodes added;
        added.push_back(makeFolderNode(&parent, folders[i], type, subfolders));
        // Each new folder is inserted on its own, so views hear one rowsInserted per arrival.
        insertNodes(parent, i, std::move(added));
    }
}

void SidebarModel::indexFolders(Node& node, Indexing indexing)
{
    if (node.kind == RowKind::folder) {
        const QString key = node.entry().key();
        if (indexing == Indexing::add) {
            // Every folder row is listed under its path, so a progress report reaches each row of
            // that folder in both the favourites and the library sections.
            m_foldersByPath[node.path].append(&node);
            // Keys repeat when a root also lies inside another root's tree; the first row indexed
            // keeps the key.
            if (!m_foldersByKey.contains(key))
                m_foldersByKey.insert(key, &node);
        } else {
            QList<Node*>& samePath = m_foldersByPath[node.path];
            samePath.removeAll(&node);
            // When the row holding the key goes, the key passes to another remaining row with the
            // same path and section, so indexForEntry can still find the folder.
            if (m_foldersByKey.value(key) == &node) {
                m_foldersByKey.remove(key);
                // A root that also lies in another root's tree has a second row.
                for (Node* other : std::as_const(samePath))
                    if (other->type == node.type && !m_foldersByKey.contains(key))
                        m_foldersByKey.insert(key, other);
            }
            // Emptied lists are dropped, so the table holds only paths that still have rows.
            if (samePath.isEmpty())
                m_foldersByPath.remove(node.path);
        }
    }
    // Recurses, so all of a subtree's rows enter or leave the tables together.
    for (const auto& child : node.children)
        indexFolders(*child, indexing);
}

void SidebarModel::rebuildFavorites()
{
    reconcile(section(Section::favorites), m_manager.favoriteFolders(),
              SidebarEntry::FolderType::favorite, Subfolders::hidden);
    // Every folder row shows the star of a favourite, also in the library trees.
    notifyFolders([](const Node&) { return true; }, {favoriteRole});
}

void SidebarModel::rebuildLibrary()
{
    reconcile(section(Section::library), m_manager.libraryFolders(),
              SidebarEntry::FolderType::library, Subfolders::shown);
    // States are read again for the current roots only, so departed roots drop out of the table.
    m_rootStates.clear();
    for (const Folder& root : m_manager.libraryFolders())
        m_rootStates.insert(root.path(), m_manager.pipeline().status().value(
                                             root.path(), FolderProcessingState::idle));
    // A root's arrival or departure decides the check marks of the folders inside it.
    notifyFolders([](const Node&) { return true; }, processingRoles());
}

void SidebarModel::rebuildTags()
{
    // The tag rows come with their counts: the list is shown once they are read.
    scheduleCountRefresh();
}

void SidebarModel::showTags(const QStringList& tags, const QHash<QString, int>& counts)
{
    Node& tagsSection = section(Section::tags);
    // At start the section is empty, so with no tags showsNote is false while tags.isEmpty() is
    // true, and the note gets built.
    const bool showsNote =
        !tagsSection.children.empty() && tagsSection.children.front()->kind == RowKind::note;
    // A new tag list, or a note that no longer matches the list, rebuilds the section whole;
    // otherwise only the counts change in place.
    if (tags != m_shownTags || showsNote != tags.isEmpty()) {
        m_shownTags = tags;
        removeNodes(tagsSection, 0, int(tagsSection.children.size()) - 1);
        Nodes nodes;
        if (tags.isEmpty()) {
            auto note = std::make_unique<Node>();
            note->kind = RowKind::note;
            note->parent = &tagsSection;
            nodes.push_back(std::move(note));
        }
        for (const QString& tag : tags) {
            auto node = std::make_unique<Node>();
            node->kind = RowKind::tag;
            node->parent = &tagsSection;
            node->tag = tag;
            // A tag missing from counts, for example one the read did not reach before stopping,
            // shows 0.
            node->count = counts.value(tag);
            nodes.push_back(std::move(node));
        }
        insertNodes(tagsSection, 0, std::move(nodes));
        return;
    }
    for (const auto& child : tagsSection.children)
        if (child->kind == RowKind::tag)
            setCount(*child, counts.value(child->tag));
}

void SidebarModel::setCount(Node& node, int count)
{
    // An equal count sends no signal; an empty optional never equals a count, so a row's first
    // count always does.
    if (node.count == count)
        return;
    node.count = count;
    const QModelIndex index = indexOf(&node);
    // DisplayRole changes along with countRole because tag titles carry the count.
    emit dataChanged(index, index, {Qt::DisplayRole, countRole});
}

// ---- Processing and counts -----------------------------------------------------------------

void SidebarModel::folderProcessingChanged(const QString& folderPath)
{
    // Every row of the folder is told, in both sections; a path without rows gives an empty list.
    for (const Node* folder : m_foldersByPath.value(folderPath)) {
        const QModelIndex index = indexOf(folder);
        emit dataChanged(index, index, processingRoles());
    }
    const auto root = m_rootStates.find(folderPath);
    // Only library roots have recorded states, so the paths of all other folders stop here.
    if (root == m_rootStates.end())
        return;
    const FolderProcessingState state =
        m_manager.pipeline().status().value(folderPath, FolderProcessingState::idle);
    const bool wasCompleted = *root == FolderProcessingState::completed;
    *root = state;
    // The folders inside the root are refreshed only when the root reaches completed or leaves it;
    // a move between two other states does nothing more.
    if (wasCompleted == (state == FolderProcessingState::completed))
        return;
    notifyFolders(
        [&](const Node& node) {
            // Strict descendants only: the root's own rows were already told above.
            return node.path != folderPath && isPathInside(node.path, folderPath);
        },
        processingRoles());
}

void SidebarModel::notifyFolders(const std::function<bool(const Node&)>& matches,
                                 const QList<int>& roles)
{
    const std::function<void(Node&)> visit = [&](Node& parent) {
        int first = -1;
        // The scan runs one step past the end, so a run that reaches the last child is closed by
        // that extra, non-matching step. For example, matches yes, yes, no, yes give rows 0 to 1,
        // then 3 to 3.
        for (int i = 0; i <= int(parent.children.size()); ++i) {
            const bool match = i < int(parent.children.size()) &&
                               parent.children[size_t(i)]->kind == RowKind::folder &&
                               matches(*parent.children[size_t(i)]);
            if (match && first < 0)
                first = i;
            if (!match && first >= 0) {
                emit dataChanged(indexOf(parent.children[size_t(first)].get()),
                                 indexOf(parent.children[size_t(i - 1)].get()), roles);
                first = -1;
            }
        }
        // Recurses into every child, so all depths of both folder sections are covered; the
        // ratings and tags sections are never visited.
        for (const auto& child : parent.children)
            visit(*child);
    };
    visit(section(Section::favorites));
    visit(section(Section::library));
}

void SidebarModel::scheduleCountRefresh()
{
    m_countTimer->start();
}

void SidebarModel::refreshCounts()
{
    // Stopping the timer drops a scheduled read, because this read already covers it.
    m_countTimer->stop();
    // The store may be busy (restoring the library at start, a folder check): the counts are
    // read off the GUI thread.
    const orv::LatestAnswer::Ticket read = m_countReads.ask();
    // The tag list is taken now and handed to the answer, so the counts shown always belong to the
    // list they were read for, even if the tags change during the read.
    const QStringList tags = m_manager.allTags();
    const TagsAndRatings* store = &m_manager.tags();
    const QFuture<StoredCounts> reading =
        m_countWork.run(orv::Qos::UserInitiated, [store, tags](orv::OwnedWork::Stopping stopping) {
            StoredCounts counts;
            for (int rating = 1; rating <= 5; ++rating)
                counts.ratings[size_t(rating - 1)] = store->ratingCount(rating);
            for (const QString& tag : tags) {
                // A stop request cuts the tag loop short; the ratings are all read before the
                // first check.
                if (stopping)
                    break;
                counts.tags.insert(tag, store->tagCount(tag));
            }
            return counts;
        });
    orv::continueOn(reading, this, [this, read, tags](const StoredCounts& counts) {
        // An answer that m_countReads no longer takes is dropped without touching any row.
        if (!m_countReads.take(read))
            return;
        for (const auto& child : section(Section::ratings).children)
            setCount(*child, counts.ratings[size_t(child->rating - 1)]);
        showTags(tags, counts.tags);
    });
}

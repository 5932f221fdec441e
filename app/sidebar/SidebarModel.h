#pragma once

#include "app/sidebar/SidebarEntry.h"
#include "library/Folder.h"
#include "library/FolderProcessingState.h"
#include "platform/OwnedWork.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OrvManage;
class QTimer;

// The sidebar's rows as a tree: four sections ("Favorites", "照片库", "Ratings", "Tags") and
// under them the favourite folders, the library's folder trees to any depth, the five
// ratings and the tags with their item counts, or the "No tags" note.
//
// The model follows the library manager by itself. Folder lists are brought in line by
// identity, so rows of folders that stay keep their place (and a view keeps their expansion
// and rename field); a new tag list rebuilds the Tags section; counts are read again from
// the store after changes of tags, ratings or files, off the GUI thread, so that a busy
// store never holds up the window: until they are read a rating shows no count and a new
// tag list is not shown. A folder row's processing state, progress, detail text and
// favourite flag are read from the manager when asked for, so a processing report only
// tells the views which rows changed: one dataChanged per row of the folder. GUI thread
// only.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class Section { favorites, library, ratings, tags };
    enum class RowKind { section, folder, rating, tag, note };
    enum Role {
        kindRole = Qt::UserRole + 1, // RowKind as int
        entryRole,                   // SidebarEntry of selectable rows
        folderRole,                  // Folder of folder rows
        countRole,                   // int: items of a rating or a tag
        processingStateRole,         // FolderProcessingState as int, as the row shows it
        progressRole,                // double, 0 to 1
        detailsRole,                 // QString
        vectorFailuresRole,          // FolderVectorFailures of the folder's last run
        favoriteRole,                // bool: the folder is a favourite (the row shows the star)
    };

    explicit SidebarModel(OrvManage& manager, QObject* parent = nullptr);
    ~SidebarModel() override;

    QModelIndex sectionIndex(Section section) const;
    // The row of the entry, or an invalid index.
    QModelIndex indexForEntry(const SidebarEntry& entry) const;
    RowKind kind(const QModelIndex& index) const;
    std::optional<SidebarEntry> entry(const QModelIndex& index) const;
    std::optional<Folder> folder(const QModelIndex& index) const;

    // A tag row's text: the tag directly followed by its count in parentheses.
    static QString tagTitle(const QString& tag, int count);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;
    using Nodes = std::vector<std::unique_ptr<Node>>;
    enum class Subfolders { shown, hidden };

    static void renumber(Nodes& nodes);
    Node* node(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    Node& section(Section section) const;

    void rebuildFavorites();
    void rebuildLibrary();
    void rebuildTags();
    // Brings the folder rows under `parent` in line with `folders` by identity.
    void reconcile(Node& parent, const QList<Folder>& folders, SidebarEntry::FolderType type,
                   Subfolders subfolders);
    std::unique_ptr<Node> makeFolderNode(Node* parent, const Folder& folder,
                                         SidebarEntry::FolderType type, Subfolders subfolders);
    void insertNodes(Node& parent, int row, Nodes nodes);
    void removeNodes(Node& parent, int first, int last);
    enum class Indexing { add, remove };
    // Adds the folder rows of a subtree to the look-up tables or takes them out.
    void indexFolders(Node& node, Indexing indexing);

    void folderProcessingChanged(const QString& folderPath);
    // One dataChanged per run of adjacent folder rows that `matches` selects.
    void notifyFolders(const std::function<bool(const Node&)>& matches, const QList<int>& roles);
    void scheduleCountRefresh();
    // Reads the rating counts and the counts of the manager's tags in the background; the
    // answer updates the ratings and shows the tags.
    void refreshCounts();
    void showTags(const QStringList& tags, const QHash<QString, int>& counts);
    void setCount(Node& node, int count);

    OrvManage& m_manager;
    std::unique_ptr<Node> m_root;
    QStringList m_shownTags;
    // Folder rows by path and by entry key, for progress reports and look-ups.
    QHash<QString, QList<Node*>> m_foldersByPath;
    QHash<QString, Node*> m_foldersByKey;
    // The roots' recorded states as last seen: a root's completion hides the check marks of
    // the folders inside it.
    QHash<QString, FolderProcessingState> m_rootStates;
    QTimer* m_countTimer;
    struct StoredCounts {
        std::array<int, 5> ratings{};
        QHash<QString, int> tags;
    };
    // An answer older than the one shown is dropped; a newer one is shown even while a later
    // read is under way, so that frequent changes never starve it.
    orv::LatestAnswer m_countReads{orv::LatestAnswer::Policy::NewerThanTaken};
    // Last: the reads end before the rest of the model goes.
    orv::OwnedWork m_countWork;
};

#pragma once

#include "library/Folder.h"
#include "library/FolderBookmarks.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>
#include <optional>

class EmbeddingStore;

// The library's folders: the roots with their trees and the favourites, kept in the
// settings as bookmarks, and what adding, removing and renaming a folder does to them, to
// the thumbnail cache and to the store. Folders are matched by identity (Folder::id) unless
// a comment says URL equality. It knows nothing of the selection or of processing: the
// library manager keeps those in step around these calls and on folderMoved.
//
// Threading: called on the GUI thread, where its state lives; isPathInLibrary() reads a copy
// of the root paths and runs on any thread. Bookmarks are resolved, and the store rows of a
// removed or renamed folder changed, on a pool as its own work, which it waits for when it
// goes; results come back through orv::continueOn bound to this object. Owned by the
// library manager, which publishes libraryFolders and favoriteFolders as its own properties.
class FolderLibrary : public QObject {
    Q_OBJECT

public:
    using StoreAccess = std::function<EmbeddingStore&()>;

    explicit FolderLibrary(StoreAccess store, QObject* parent = nullptr);

    // Every setter announces its assignment, also of an equal value.
    const QList<Folder>& libraryFolders() const { return m_libraryFolders; }
    void setLibraryFolders(const QList<Folder>& value);
    const QList<Folder>& favoriteFolders() const { return m_favoriteFolders; }
    void setFavoriteFolders(const QList<Folder>& value);

    // The roots' paths, and whether a path lies inside one of them. Any thread.
    QStringList libraryRootPaths() const;
    bool isPathInLibrary(const QString& path) const;

    // Adds a root with its tree and stores the bookmarks; returns the tree, none when a root
    // with an equal URL exists.
    std::optional<Folder> addRoot(const QUrl& folderURL);
    void saveBookmarks() { m_bookmarks.saveRoots(m_libraryFolders); }
    // Restores the roots in the background and runs `completion` once they are published;
    // with nothing usable stored, nothing happens and `completion` never runs.
    void loadBookmarks(std::function<void()> completion);
    void saveFavoriteFolders() { m_bookmarks.saveFavorites(m_favoriteFolders); }
    // Favourites inside the library resolve to the library's nodes with their subtrees.
    void loadFavoriteFolders();
    void addToFavorites(const Folder& folder);
    void removeFromFavorites(const Folder& folder);

    // A sidebar selection "library-<id>" / "favorite-<id>" (or a bare identity) as a folder.
    std::optional<Folder> folderForSelection(const std::optional<QString>& selection) const;
    // Searches the library trees, then the favourites' top level.
    std::optional<Folder> findFolderByID(const std::optional<QString>& id) const;
    static std::optional<Folder> findFolderInTree(const QString& id, const Folder& folder);
    // By URL equality, depth first.
    static std::optional<Folder> findFolderByURL(const QUrl& url, const QList<Folder>& folders);
    static bool isFolderOffline(const Folder& folder);

    // Forgets a root or a subfolder: drops its thumbnails and, 1 s later, its store rows,
    // except those of files still in the library through another root. False when the
    // folder is not in the library.
    bool removeFolder(const Folder& folder);
    static bool removeSubfolder(const Folder& folder, Folder& tree);
    // Drops the roots equal by URL to `gone` (the sync check found them deleted).
    void removeRoots(const QList<Folder>& gone);
    // Puts `root` in the place of the root at `index` and stores the bookmarks.
    void replaceRoot(qsizetype index, const Folder& root);

    // Renames the folder on disk within its parent, never replacing anything there, and
    // moves the store rows of its files to the new paths, off the GUI thread; then, on it,
    // drops the old thumbnails and lets favourites and roots inside it follow. The future
    // ends after that: false with the "Error renaming folder: " line when nothing was
    // changed.
    QFuture<bool> renameFolder(const Folder& folder, const QString& newName);
    static bool updateRenamedFolderInTree(const Folder& folder, Folder& tree, const QUrl& newURL);

signals:
    void libraryFoldersChanged();
    void favoriteFoldersChanged();
    // A folder moved on disk and in the store; sent before the folder lists change.
    void folderMoved(const QUrl& oldURL, const QUrl& newURL);
    // The store rows (vectors, tags, ratings) of a removed folder's files were deleted,
    // a second after the removal itself.
    void removedFolderPurged();

private:
    bool isPathCoveredByRoot(const QString& path, const QString& exceptRootId = {}) const;
    void purgeRemovedFolder(const QString& folderPath);
    // After the folder moved on disk and in the store to `newPath`.
    void followRename(const Folder& folder, const QString& newPath);

    StoreAccess m_store;
    FolderBookmarks m_bookmarks;
    QList<Folder> m_libraryFolders;
    QList<Folder> m_favoriteFolders;
    // Root folder paths, copied from libraryFolders on every assignment, for readers off
    // the GUI thread.
    mutable std::mutex m_rootsMutex;
    QStringList m_libraryRootPaths;
    // Last, so that it waits for the restore before anything it uses goes.
    orv::OwnedWork m_work;
};

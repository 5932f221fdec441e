/*
 * Holds the library's root folder trees and favourite folders, persists them through saveBookmarks
 * and saveFavoriteFolders, and keeps the store's rows in step when folders are removed or renamed.
 * Every change goes through setLibraryFolders or setFavoriteFolders, which emit the change
 * signals. The root path list is also copied under m_rootsMutex, so libraryRootPaths can be read
 * from other threads. Store work runs on m_work and continues back on this object through
 * continueOn.
 */
#include "library/FolderLibrary.h"

#include "library/FolderRename.h"
#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCleanup.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "store/EmbeddingStore.h"

#include <QFileInfo>

FolderLibrary::FolderLibrary(StoreAccess store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
}

// The paths are built outside the lock and swapped in under it, so a reader never sees a
// half-built list.
void FolderLibrary::setLibraryFolders(const QList<Folder>& value)
{
    m_libraryFolders = value;
    QStringList roots;
    roots.reserve(value.size());
    for (const Folder& folder : value)
        roots.append(folder.path());
    {
        std::lock_guard<std::mutex> lock(m_rootsMutex);
        m_libraryRootPaths = std::move(roots);
    }
    emit libraryFoldersChanged();
}

void FolderLibrary::setFavoriteFolders(const QList<Folder>& value)
{
    m_favoriteFolders = value;
    emit favoriteFoldersChanged();
}

// Returns a copy taken under the lock, usable after the lock is released.
QStringList FolderLibrary::libraryRootPaths() const
{
    std::lock_guard<std::mutex> lock(m_rootsMutex);
    return m_libraryRootPaths;
}

bool FolderLibrary::isPathInLibrary(const QString& path) const
{
    return isPathInsideAny(path, libraryRootPaths());
}

// ---- Adding and restoring -------------------------------------------------------------

std::optional<Folder> FolderLibrary::addRoot(const QUrl& folderURL)
{
    // The duplicate check compares URLs exactly, so a URL that differs only in form, such as a
    // trailing slash, is added as a new root.
    const Folder tree = FolderTree::build(folderURL);
    for (const Folder& root : std::as_const(m_libraryFolders))
        if (root.url == folderURL)
            return std::nullopt;
    QList<Folder> roots = m_libraryFolders;
    roots.append(tree);
    setLibraryFolders(roots);
    saveBookmarks();
    return tree;
}

void FolderLibrary::loadBookmarks(std::function<void()> completion)
{
    const std::optional<QList<QByteArray>> stored =
        FolderBookmarks::stored(FolderBookmarks::rootsKey);
    // With nothing stored, or a stored value that is not a bookmark list, the roots stay as they
    // are and completion is never called.
    if (!stored)
        return;
    // Resolving bookmarks and building trees blocks, so it runs on m_work; the stored list is
    // captured by value.
    const QFuture<FolderBookmarks::RestoredRoots> restoring =
        m_work.run(orv::Qos::UserInitiated, [bookmarks = *stored](orv::OwnedWork::Stopping) {
            return FolderBookmarks::resolveRoots(bookmarks);
        });
    orv::continueOn(restoring, this,
                    [this, completion](const FolderBookmarks::RestoredRoots& restored) {
                        // Offline bookmarks are remembered before saving, so the save can reuse
                        // them for roots whose volume is away.
                        m_bookmarks.remember(restored.offline);
                        setLibraryFolders(restored.roots);
                        // Saving right after restoring rewrites the stored list from the restored
                        // roots. A root that neither resolved nor stood offline is left out of it.
                        saveBookmarks();
                        if (completion)
                            completion();
                    });
}

void FolderLibrary::loadFavoriteFolders()
{
    const std::optional<QList<QByteArray>> stored =
        FolderBookmarks::stored(FolderBookmarks::favoritesKey);
    if (!stored)
        return;
    // Unlike roots, favourites resolve synchronously on the calling thread.
    const FolderBookmarks::RestoredFavorites restored = FolderBookmarks::resolveFavorites(*stored);
    m_bookmarks.rememberFavorites(restored.offline);
    QList<Folder> favorites;
    // A favourite found in a root tree reuses that subtree; any other becomes a leaf with no
    // children.
    for (const QUrl& url : restored.folders)
        favorites.append(
            findFolderByURL(url, m_libraryFolders).value_or(Folder{url, std::nullopt}));
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

// ---- Favourites and lookups --------------------------------------------------------------

void FolderLibrary::addToFavorites(const Folder& folder)
{
    // Duplicates are judged by id, so adding an existing favourite changes nothing and saves
    // nothing.
    for (const Folder& favorite : m_favoriteFolders)
        if (favorite.id() == folder.id())
            return;
    QList<Folder> favorites = m_favoriteFolders;
    favorites.append(folder);
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

void FolderLibrary::removeFromFavorites(const Folder& folder)
{
    QList<Folder> favorites = m_favoriteFolders;
    // Every favourite with the same id is removed and its remembered bookmark forgotten. The list
    // is set and saved even when nothing matched.
    favorites.removeIf([&](const Folder& favorite) {
        if (favorite.id() != folder.id())
            return false;
        m_bookmarks.forgetFavorite(favorite.path());
        return true;
    });
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

std::optional<Folder>
FolderLibrary::folderForSelection(const std::optional<QString>& selection) const
{
    if (!selection)
        return std::nullopt;
    const qsizetype dash = selection->indexOf(QLatin1Char('-'));
    return findFolderByID(dash < 0 ? *selection : selection->mid(dash + 1));
}

std::optional<Folder> FolderLibrary::findFolderByID(const std::optional<QString>& id) const
{
    if (!id)
        return std::nullopt;
    // Roots are searched depth-first before favourites, so a folder reachable both ways is
    // returned as it stands in its root tree.
    for (const Folder& root : m_libraryFolders)
        if (std::optional<Folder> found = findFolderInTree(*id, root))
            return found;
    for (const Folder& favorite : m_favoriteFolders)
        if (favorite.id() == *id)
            return favorite;
    return std::nullopt;
}

std::optional<Folder> FolderLibrary::findFolderInTree(const QString& id, const Folder& folder)
{
    if (folder.id() == id)
        return folder;
    if (folder.children)
        for (const Folder& child : *folder.children)
            if (std::optional<Folder> found = findFolderInTree(id, child))
                return found;
    return std::nullopt;
}

std::optional<Folder> FolderLibrary::findFolderByURL(const QUrl& url, const QList<Folder>& folders)
{
    // Pre-order search by exact URL: each folder is checked before its children, and the first
    // match in list order wins.
    for (const Folder& folder : folders) {
        if (folder.url == url)
            return folder;
        if (folder.children)
            if (std::optional<Folder> found = findFolderByURL(url, *folder.children))
                return found;
    }
    return std::nullopt;
}

bool FolderLibrary::isFolderOffline(const Folder& folder)
{
    return FolderTree::presence(folder.path()) == FolderTree::Presence::offline;
}

// ---- Removal -----------------------------------------------------------------------------

bool FolderLibrary::isPathCoveredByRoot(const QString& path, const QString& exceptRootId) const
{
    // exceptRootId leaves out the root being removed, so its folders count as covered only through
    // other roots.
    for (const Folder& root : m_libraryFolders)
        if (root.id() != exceptRootId && isPathInside(path, root.path()))
            return true;
    return false;
}

bool FolderLibrary::removeFolder(const Folder& folder)
{
    const QString path = folder.path();

    // -1 when the folder is not a root but a subfolder inside some root's tree.
    const qsizetype rootIndex = [&] {
        for (qsizetype i = 0; i < m_libraryFolders.size(); ++i)
            if (m_libraryFolders[i].id() == folder.id())
                return i;
        return qsizetype(-1);
    }();
    // Thumbnails of folders that another root still shows stay; so do their rows below.
    const QString exceptId = rootIndex >= 0 ? folder.id() : QString();
    // For a subfolder exceptId is empty, so coverage is tested against every root.
    if (!isPathCoveredByRoot(path, exceptId)) {
        Folder pruned = folder;
        std::function<void(Folder&)> prune = [&](Folder& node) {
            if (!node.children)
                return;
            // Children still covered by another root are cut from the copy, with their subtrees,
            // before the cache of what is left is deleted.
            node.children->removeIf(
                [&](const Folder& child) { return isPathCoveredByRoot(child.path(), exceptId); });
            for (Folder& child : *node.children)
                prune(child);
        };
        prune(pruned);
        ThumbnailCleanup::deleteFolderCache(pruned);
    }

    // The store purge runs a second later, after the root list below has changed, so its coverage
    // checks already see the folder gone.
    orv::after(1.0, this, [this, path] { purgeRemovedFolder(path); });

    if (rootIndex >= 0) {
        QList<Folder> roots = m_libraryFolders;
        roots.removeAt(rootIndex);
        // The removed root's remembered bookmark is forgotten, so no later save can fall back to
        // it.
        m_bookmarks.forget(path);
        setLibraryFolders(roots);
        saveBookmarks();
        return true;
    }
    // A subfolder is removed from the first root tree that holds it; no bookmarks are saved on
    // this path.
    QList<Folder> roots = m_libraryFolders;
    for (Folder& root : roots) {
        if (removeSubfolder(folder, root)) {
            setLibraryFolders(roots);
            return true;
        }
    }
    return false;
}

void FolderLibrary::purgeRemovedFolder(const QString& folderPath)
{
    // Files still in the library through a remaining root keep their vectors, tags and
    // ratings: the folder is then a subfolder of a root, a root nested in one, or a root
    // that holds another root.
    if (isPathCoveredByRoot(folderPath))
        return;
    // holdsRoot: some remaining root lies inside the removed folder. Its rows then go path by
    // path, sparing those under that root.
    bool holdsRoot = false;
    for (const Folder& root : m_libraryFolders)
        holdsRoot = holdsRoot || isPathInside(root.path(), folderPath);
    // The store may be busy for long (a recovery): its rows go off the GUI thread.
    EmbeddingStore* store = &m_store();
    const QFuture<bool> purging =
        m_work.run(orv::Qos::Utility, [store, folderPath, holdsRoot,
                                       roots = libraryRootPaths()](orv::OwnedWork::Stopping) {
            if (!holdsRoot) {
                store->deleteFolder(folderPath);
                return true;
            }
            QStringList doomed = store->fetchPathsWithPrefix(folderPath);
            // For example, removing /a while root /a/b remains deletes /a/x.jpg and keeps
            // /a/b/y.jpg.
            doomed.removeIf([&](const QString& file) { return isPathInsideAny(file, roots); });
            // false when every file lies under a remaining root, so removedFolderPurged is not
            // emitted.
            if (doomed.isEmpty())
                return false;
            store->deletePaths(doomed);
            return true;
        });
    orv::continueOn(purging, this, [this, folderPath, holdsRoot](bool purged) {
        if (purged)
            emit removedFolderPurged();
        // Deletion is checked only after a whole-folder delete, since a partial one leaves rows
        // under the folder.
        if (holdsRoot)
            return;
        orv::after(0.5, this, [this, folderPath] {
            EmbeddingStore* store = &m_store();
            m_work.run(orv::Qos::Background, [store, folderPath](orv::OwnedWork::Stopping) {
                store->verifyFolderDeletion(folderPath);
                store->printDatabaseStatistics();
            });
        });
    });
}

bool FolderLibrary::removeSubfolder(const Folder& folder, Folder& tree)
{
    if (!tree.children || tree.children->isEmpty())
        return false;
    QList<Folder>& children = *tree.children;
    // Direct children are searched before going deeper, and only the first match is removed.
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (children[i].id() == folder.id()) {
            children.removeAt(i);
            return true;
        }
    }
    for (Folder& child : children)
        if (removeSubfolder(folder, child))
            return true;
    return false;
}

void FolderLibrary::removeRoots(const QList<Folder>& gone)
{
    QList<Folder> roots = m_libraryFolders;
    roots.removeIf([&](const Folder& root) {
        for (const Folder& missing : gone)
            if (missing.url == root.url)
                return true;
        return false;
    });
    for (const Folder& missing : gone)
        m_bookmarks.forget(missing.path());
    setLibraryFolders(roots);
    saveBookmarks();
}

void FolderLibrary::replaceRoot(qsizetype index, const Folder& root)
{
    QList<Folder> roots = m_libraryFolders;
    // index must be a valid position in the current root list; QList::operator[] does not check
    // it.
    roots[index] = root;
    setLibraryFolders(roots);
    saveBookmarks();
}

// ---- Rename ------------------------------------------------------------------------------

QFuture<bool> FolderLibrary::renameFolder(const Folder& folder, const QString& newName)
{
    const QString oldPath = folder.path();
    // The rows of its files move in the store, which may be busy for long (a recovery).
    EmbeddingStore* store = &m_store();
    // moveFolder gives the new path, or none when the move failed. On none the library is left
    // unchanged and the returned future yields false.
    const QFuture<std::optional<QString>> moving =
        m_work.run(orv::Qos::UserInitiated, [store, oldPath, newName](orv::OwnedWork::Stopping) {
            return FolderRename::moveFolder(oldPath, newName, *store);
        });
    return orv::continueOn(moving, this, [this, folder](const std::optional<QString>& moved) {
        if (!moved)
            return false;
        followRename(folder, *moved);
        return true;
    });
}

void FolderLibrary::followRename(const Folder& folder, const QString& newPath)
{
    const QString oldPath = folder.path();
    const QUrl newURL = QUrl::fromLocalFile(newPath);
    // The signal carries the old and new file URLs before any list is changed.
    emit folderMoved(QUrl::fromLocalFile(oldPath), newURL);

    const Folder rebuilt = FolderTree::build(newURL);
    FolderRename::dropOldThumbnails(folder, rebuilt, oldPath);

    // Favourites inside the renamed folder follow it: left at the old path they would no
    // longer resolve, and one bookmark that cannot be made stops every later save.
    QList<Folder> favorites = m_favoriteFolders;
    bool favoritesMoved = false;
    for (Folder& favorite : favorites) {
        // Renaming /p/a to /p/b moves favourite /p/a/c to the URL movedURL gives for it, rebuilt
        // there as a fresh tree.
        if (isPathInside(favorite.path(), oldPath)) {
            favorite = FolderTree::build(FolderRename::movedURL(favorite.path(), oldPath, newPath));
            favoritesMoved = true;
        }
    }
    if (favoritesMoved) {
        setFavoriteFolders(favorites);
        saveFavoriteFolders();
    }

    QList<Folder> roots = m_libraryFolders;
    bool isRoot = false;
    for (Folder& root : roots) {
        if (root.id() == folder.id()) {
            root = rebuilt;
            isRoot = true;
        } else if (isPathInside(root.path(), oldPath)) {
            // Another root inside the renamed folder moved with it.
            m_bookmarks.forget(root.path());
            root = FolderTree::build(FolderRename::movedURL(root.path(), oldPath, newPath));
        }
    }
    if (isRoot) {
        // The old path's remembered bookmark is dropped, so none stays remembered under a path
        // that no longer holds the root.
        m_bookmarks.forget(oldPath);
        setLibraryFolders(roots);
        saveBookmarks();
        return;
    }
    // For a subfolder, each root tree is tried in turn, with the list set and saved after each
    // try, stopping at the tree that held the folder.
    for (Folder& root : roots) {
        const bool replaced = updateRenamedFolderInTree(folder, root, newURL);
        setLibraryFolders(roots);
        saveBookmarks();
        if (replaced)
            break;
    }
}

bool FolderLibrary::updateRenamedFolderInTree(const Folder& folder, Folder& tree,
                                              const QUrl& newURL)
{
    // The matching node is replaced by a tree built at the new URL, so its children are listed
    // afresh rather than renamed one by one.
    if (tree.id() == folder.id()) {
        tree = FolderTree::build(newURL);
        return true;
    }
    if (!tree.children || tree.children->isEmpty())
        return false;
    for (Folder& child : *tree.children)
        if (updateRenamedFolderInTree(folder, child, newURL))
            return true;
    return false;
}

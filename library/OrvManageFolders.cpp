// Library folders, bookmarks and favourites; removal and rename of folders; the restore
// of the library at start-up.

#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "platform/Bookmark.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
}

// The stored list of bookmark data under `key`; none when absent or not such a list.
std::optional<QList<QByteArray>> storedBookmarks(const char* key)
{
    const QVariant value = userDefaults().value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    QList<QByteArray> result;
    // An empty list reads back from the INI file as an empty string or an empty list.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
        return result;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        result.append(item.toByteArray());
    }
    return result;
}

void storeBookmarks(const char* key, const QList<QByteArray>& list)
{
    QVariantList value;
    for (const QByteArray& data : list)
        value.append(data);
    QSettings settings = userDefaults();
    settings.setValue(QLatin1String(key), value);
    settings.sync();
}

void collectFolderPaths(const Folder& folder, QStringList& paths)
{
    paths.append(folder.path());
    if (folder.children)
        for (const Folder& child : *folder.children)
            collectFolderPaths(child, paths);
}

// Moves a directory without ever replacing what is at the target.
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // The file system cannot refuse to replace by itself; check first instead.
        struct stat info {};
        if (::lstat(target.constData(), &info) == 0)
            code = EEXIST;
        else if (::rename(source.constData(), target.constData()) == 0)
            return true;
        else
            code = errno;
    }
    if (code == EEXIST)
        *error = QStringLiteral("\"%1\" cannot be renamed because an item named \"%2\" "
                                "already exists.")
                     .arg(lastPathComponent(from), lastPathComponent(to));
    else
        *error = QStringLiteral("\"%1\" could not be renamed: %2")
                     .arg(lastPathComponent(from), QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

QUrl mappedURL(const QString& path, const QString& fromFolder, const QString& toFolder)
{
    return QUrl::fromLocalFile(toFolder + path.mid(fromFolder.size()));
}

} // namespace

// ---- Adding and restoring -------------------------------------------------------------

void OrvManage::addLibraryFolder(const QUrl& folderURL)
{
    const Folder tree = buildFolderHierarchy(folderURL);
    for (const Folder& root : m_libraryFolders)
        if (root.url == folderURL)
            return;

    const bool wasEmpty = m_libraryFolders.isEmpty();
    QList<Folder> roots = m_libraryFolders;
    roots.append(tree);
    setLibraryFolders(roots);
    saveBookmarks();
    if (wasEmpty)
        setSelectedFolder(tree);

    const QString path = urlPath(folderURL);
    setProcessing(path, FolderProcessingState::thumbnails, 0.0,
                  QCoreApplication::translate("OrvManage", "准备生成缩略图..."));
    QPointer<OrvManage> self(this);
    const QSet<QString> extensions = supportedImageExtensions | supportedVideoExtensions;
    orv::runAsync(orv::Qos::UserInitiated, [self, folderURL, path, extensions] {
        if (!self)
            return;
        QList<QUrl> files;
        for (const QString& file : FolderTree::findMediaFiles(path, extensions).files)
            files.append(QUrl::fromLocalFile(file));
        orv::postToMain([self, files, path] {
            if (!self)
                return;
            if (files.isEmpty())
                self->setProcessing(path, FolderProcessingState::completed, 1.0,
                                    QCoreApplication::translate("OrvManage", "处理完成"));
            else
                self->startBackgroundProcessing(files, path);
        });
    });
}

std::optional<QByteArray> OrvManage::bookmarkForRoot(const Folder& root, QString* error)
{
    const QString path = root.path();
    if (std::optional<QByteArray> data = orv::Bookmark::create(path, error)) {
        m_rootBookmarks.insert(path, *data);
        return data;
    }
    // A root on a volume that is away keeps its bookmark until it is back.
    const auto remembered = m_rootBookmarks.constFind(path);
    if (remembered != m_rootBookmarks.cend() &&
        FolderTree::presence(path) == FolderTree::Presence::offline)
        return *remembered;
    return std::nullopt;
}

void OrvManage::saveBookmarks()
{
    QList<QByteArray> list;
    for (const Folder& root : m_libraryFolders) {
        QString error;
        const std::optional<QByteArray> data = bookmarkForRoot(root, &error);
        if (!data) {
            orv::logLine(QStringLiteral("Error saving bookmarks: ") + error);
            return;
        }
        list.append(*data);
    }
    storeBookmarks(libraryFoldersKey, list);
}

void OrvManage::saveFavoriteFolders()
{
    QList<QByteArray> list;
    for (const Folder& favorite : m_favoriteFolders) {
        QString error;
        const std::optional<QByteArray> data = orv::Bookmark::create(favorite.path(), &error);
        if (!data) {
            orv::logLine(QStringLiteral("Error saving favorite bookmarks: ") + error);
            return;
        }
        list.append(*data);
    }
    storeBookmarks(favoriteFoldersKey, list);
}

void OrvManage::loadBookmarks(std::function<void()> completion)
{
    const std::optional<QList<QByteArray>> stored = storedBookmarks(libraryFoldersKey);
    if (!stored)
        return;
    QPointer<OrvManage> self(this);
    orv::runAsync(orv::Qos::UserInitiated, [self, bookmarks = *stored, completion] {
        if (!self)
            return;
        QList<Folder> restored;
        QHash<QString, QByteArray> offline;
        for (const QByteArray& data : bookmarks) {
            const orv::Bookmark::Resolution resolved = orv::Bookmark::resolve(data);
            if (resolved.failure == orv::Bookmark::Failure::Unavailable) {
                // The drive or parent folder is away: keep the root, offline, with its
                // bookmark, so that its rows, tags and ratings survive until it is back.
                orv::logLine(QStringLiteral("📴 根文件夹暂时无法访问，保留: ") + resolved.path);
                restored.append(Folder{QUrl::fromLocalFile(resolved.path), std::nullopt});
                offline.insert(resolved.path, data);
                continue;
            }
            if (!resolved.ok()) {
                orv::logLine(QStringLiteral("Could not resolve bookmark, skipping. Error: ") +
                             resolved.error);
                continue;
            }
            if (!orv::Bookmark::startAccess(resolved.path))
                continue;
            restored.append(buildFolderHierarchy(QUrl::fromLocalFile(resolved.path)));
        }
        orv::postToMain([self, restored, offline, completion] {
            if (!self)
                return;
            for (auto it = offline.cbegin(); it != offline.cend(); ++it)
                self->m_rootBookmarks.insert(it.key(), it.value());
            self->setLibraryFolders(restored);
            self->saveBookmarks();
            if (completion)
                completion();
        });
    });
}

void OrvManage::loadFavoriteFolders()
{
    const std::optional<QList<QByteArray>> stored = storedBookmarks(favoriteFoldersKey);
    if (!stored)
        return;
    QList<Folder> favorites;
    for (const QByteArray& data : *stored) {
        const orv::Bookmark::Resolution resolved = orv::Bookmark::resolve(data);
        if (!resolved.ok()) {
            orv::logLine(QStringLiteral("Could not resolve favorite bookmark, skipping. Error: ") +
                         resolved.error);
            continue;
        }
        if (!orv::Bookmark::startAccess(resolved.path))
            continue;
        const QUrl url = QUrl::fromLocalFile(resolved.path);
        favorites.append(
            findFolderByURL(url, m_libraryFolders).value_or(Folder{url, std::nullopt}));
    }
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

void OrvManage::restoreLibraryAtStartUp()
{
    QPointer<OrvManage> self(this);
    loadBookmarks([self] {
        if (self)
            self->loadFavoriteFolders();
        orv::after(1.0, QCoreApplication::instance(), [self] {
            orv::logLine(QStringLiteral("🔄 启动时检查文件夹同步状态..."));
            if (self)
                self->checkFolderSyncStatus();
        });
    });
    // The sort settings are delivered once at subscription, like every later change.
    QMetaObject::invokeMethod(
        this, [this] { resortOrReload(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { resortOrReload(); }, Qt::QueuedConnection);
    updateCacheSize();
    refreshAllTags();
}

// ---- Favourites and lookups --------------------------------------------------------------

void OrvManage::addToFavorites(const Folder& folder)
{
    for (const Folder& favorite : m_favoriteFolders)
        if (favorite.id() == folder.id())
            return;
    QList<Folder> favorites = m_favoriteFolders;
    favorites.append(folder);
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

void OrvManage::removeFromFavorites(const Folder& folder)
{
    QList<Folder> favorites = m_favoriteFolders;
    favorites.removeIf([&](const Folder& favorite) { return favorite.id() == folder.id(); });
    setFavoriteFolders(favorites);
    saveFavoriteFolders();
}

std::optional<Folder> OrvManage::folderForSelection(const std::optional<QString>& selection) const
{
    if (!selection)
        return std::nullopt;
    const qsizetype dash = selection->indexOf(QLatin1Char('-'));
    return findFolderByID(dash < 0 ? *selection : selection->mid(dash + 1));
}

std::optional<Folder> OrvManage::findFolderByID(const std::optional<QString>& id) const
{
    if (!id)
        return std::nullopt;
    for (const Folder& root : m_libraryFolders)
        if (std::optional<Folder> found = findFolderInTree(*id, root))
            return found;
    for (const Folder& favorite : m_favoriteFolders)
        if (favorite.id() == *id)
            return favorite;
    return std::nullopt;
}

std::optional<Folder> OrvManage::findFolderInTree(const QString& id, const Folder& folder)
{
    if (folder.id() == id)
        return folder;
    if (folder.children)
        for (const Folder& child : *folder.children)
            if (std::optional<Folder> found = findFolderInTree(id, child))
                return found;
    return std::nullopt;
}

std::optional<Folder> OrvManage::findFolderByURL(const QUrl& url, const QList<Folder>& folders)
{
    for (const Folder& folder : folders) {
        if (folder.url == url)
            return folder;
        if (folder.children)
            if (std::optional<Folder> found = findFolderByURL(url, *folder.children))
                return found;
    }
    return std::nullopt;
}

Folder OrvManage::buildFolderHierarchy(const QUrl& folderURL)
{
    return FolderTree::build(folderURL);
}

bool OrvManage::isFolderOffline(const Folder& folder) const
{
    return FolderTree::presence(folder.path()) == FolderTree::Presence::offline;
}

// ---- Removal -----------------------------------------------------------------------------

bool OrvManage::isPathCoveredByRoot(const QString& path, const QString& exceptRootId) const
{
    for (const Folder& root : m_libraryFolders)
        if (root.id() != exceptRootId && isPathInside(path, root.path()))
            return true;
    return false;
}

void OrvManage::removeLibraryFolder(const Folder& folder)
{
    if (selectedFolder() && selectedFolder()->id() == folder.id())
        setSelectedFolder(std::nullopt);

    const QString path = folder.path();
    cancelBackgroundTask(path);

    const qsizetype rootIndex = [&] {
        for (qsizetype i = 0; i < m_libraryFolders.size(); ++i)
            if (m_libraryFolders[i].id() == folder.id())
                return i;
        return qsizetype(-1);
    }();
    // Thumbnails of folders that another root still shows stay; so do their rows below.
    const QString exceptId = rootIndex >= 0 ? folder.id() : QString();
    if (!isPathCoveredByRoot(path, exceptId)) {
        Folder pruned = folder;
        std::function<void(Folder&)> prune = [&](Folder& node) {
            if (!node.children)
                return;
            node.children->removeIf(
                [&](const Folder& child) { return isPathCoveredByRoot(child.path(), exceptId); });
            for (Folder& child : *node.children)
                prune(child);
        };
        prune(pruned);
        deleteFolderCache(pruned);
    }

    QPointer<OrvManage> self(this);
    orv::after(1.0, this, [self, path] {
        if (self)
            self->purgeRemovedFolder(path);
    });

    if (rootIndex >= 0) {
        QList<Folder> roots = m_libraryFolders;
        roots.removeAt(rootIndex);
        m_rootBookmarks.remove(path);
        setLibraryFolders(roots);
        saveBookmarks();
        dropVanishedSelection();
        return;
    }
    QList<Folder> roots = m_libraryFolders;
    for (Folder& root : roots) {
        if (removeSubfolder(folder, root)) {
            setLibraryFolders(roots);
            dropVanishedSelection();
            return;
        }
    }
}

void OrvManage::dropVanishedSelection()
{
    if (selectedFolder() && !findFolderByID(selectedFolder()->id()))
        setSelectedFolder(std::nullopt);
}

void OrvManage::purgeRemovedFolder(const QString& folderPath)
{
    EmbeddingStore& db = store();
    // Files still in the library through a remaining root keep their vectors, tags and
    // ratings: the folder is then a subfolder of a root, a root nested in one, or a root
    // that holds another root.
    if (isPathCoveredByRoot(folderPath))
        return;
    bool holdsRoot = false;
    for (const Folder& root : m_libraryFolders)
        holdsRoot = holdsRoot || isPathInside(root.path(), folderPath);
    if (holdsRoot) {
        QStringList doomed = db.fetchPathsWithPrefix(folderPath);
        doomed.removeIf([this](const QString& file) { return isPathCoveredByRoot(file); });
        if (!doomed.isEmpty())
            db.deletePaths(doomed);
        return;
    }
    db.deleteFolder(folderPath);
    orv::after(0.5, QCoreApplication::instance(), [folderPath, store = &db] {
        store->verifyFolderDeletion(folderPath);
        store->printDatabaseStatistics();
    });
}

bool OrvManage::removeSubfolder(const Folder& folder, Folder& tree)
{
    if (!tree.children || tree.children->isEmpty())
        return false;
    QList<Folder>& children = *tree.children;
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

void OrvManage::deleteFolderCache(const Folder& folder)
{
    const QString directory = ThumbnailCache::thumbnailDirectoryFor(folder.path(), false);
    if (!directory.isEmpty() && QFileInfo::exists(directory)) {
        const QString name = lastPathComponent(folder.path());
        if (QDir(directory).removeRecursively()) {
            orv::logLine(QStringLiteral("Successfully deleted cache for folder ") + name);
            const QString parent = QFileInfo(directory).absolutePath();
            const QString root = ThumbnailCache::thumbnailsDirectory();
            if (!root.isEmpty() && QDir::cleanPath(root) != QDir::cleanPath(parent))
                cleanupEmptyThumbnailDirectories(QUrl::fromLocalFile(parent));
        } else {
            orv::logLine(QStringLiteral("Error deleting cache for folder ") + name +
                         QStringLiteral(": The folder \"%1\" could not be removed completely.")
                             .arg(directory));
        }
    }
    if (folder.children)
        for (const Folder& child : *folder.children)
            deleteFolderCache(child);
}

// ---- Rename ------------------------------------------------------------------------------

std::optional<QString> OrvManage::folderNameError(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("The new name is empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" cannot be used as a folder name.").arg(name);
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return QStringLiteral("A folder name cannot contain \"/\" or a NUL character.");
    return std::nullopt;
}

void OrvManage::dropThumbnailFolders(const QStringList& folderPaths)
{
    for (const QString& path : folderPaths) {
        const QString directory = ThumbnailCache::thumbnailDirectoryFor(path, false);
        if (!directory.isEmpty() && QFileInfo::exists(directory))
            QDir(directory).removeRecursively();
    }
}

bool OrvManage::renameFolder(const Folder& folder, const QString& newName)
{
    if (const std::optional<QString> problem = folderNameError(newName)) {
        orv::logLine(QStringLiteral("Error renaming folder: ") + *problem);
        return false;
    }
    const QString oldPath = folder.path();
    const QString parent = QFileInfo(oldPath).absolutePath();
    const QString newPath =
        parent == QLatin1String("/") ? parent + newName : parent + QLatin1Char('/') + newName;
    const QUrl newURL = QUrl::fromLocalFile(newPath);

    QString error;
    if (!moveWithoutReplacing(oldPath, newPath, &error)) {
        orv::logLine(QStringLiteral("Error renaming folder: ") + error);
        return false;
    }
    // The vectors, tags and ratings follow their files; if they cannot, the folder goes
    // back so that the next sync check does not take the files for deleted.
    if (!store().renameFolderPaths(oldPath, newPath)) {
        QString undoError;
        if (!moveWithoutReplacing(newPath, oldPath, &undoError))
            orv::logLine(QStringLiteral("Error renaming folder: ") + undoError);
        orv::logLine(QStringLiteral("Error renaming folder: the library records of \"%1\" "
                                    "could not be moved.")
                         .arg(lastPathComponent(oldPath)));
        return false;
    }
    cancelBackgroundTaskSilently(oldPath);

    // The selection follows the folder to its new path instead of pointing at a folder
    // that no longer exists.
    emit folderRenamed(QUrl::fromLocalFile(oldPath), newURL);
    if (selectedFolder() && isPathInside(selectedFolder()->path(), oldPath))
        setSelectedFolder(
            buildFolderHierarchy(mappedURL(selectedFolder()->path(), oldPath, newPath)));

    // Thumbnails are named after the old paths: drop them, processing makes them again.
    QStringList oldFolders;
    collectFolderPaths(folder, oldFolders);
    const Folder rebuilt = buildFolderHierarchy(newURL);
    QStringList movedFolders;
    collectFolderPaths(rebuilt, movedFolders);
    for (const QString& moved : std::as_const(movedFolders))
        oldFolders.append(oldPath + moved.mid(newPath.size()));
    oldFolders.removeDuplicates();
    dropThumbnailFolders(oldFolders);

    // Favourites inside the renamed folder follow it: left at the old path they would no
    // longer resolve, and one bookmark that cannot be made stops every later save.
    QList<Folder> favorites = m_favoriteFolders;
    bool favoritesMoved = false;
    for (Folder& favorite : favorites) {
        if (isPathInside(favorite.path(), oldPath)) {
            favorite = buildFolderHierarchy(mappedURL(favorite.path(), oldPath, newPath));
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
            m_rootBookmarks.remove(root.path());
            root = buildFolderHierarchy(mappedURL(root.path(), oldPath, newPath));
        }
    }
    if (isRoot) {
        m_rootBookmarks.remove(oldPath);
        setLibraryFolders(roots);
        saveBookmarks();
        return true;
    }
    for (Folder& root : roots) {
        const bool replaced = updateRenamedFolderInTree(folder, root, newURL);
        setLibraryFolders(roots);
        saveBookmarks();
        if (replaced)
            break;
    }
    return true;
}

bool OrvManage::updateRenamedFolderInTree(const Folder& folder, Folder& tree, const QUrl& newURL)
{
    if (tree.id() == folder.id()) {
        tree = buildFolderHierarchy(newURL);
        return true;
    }
    if (!tree.children || tree.children->isEmpty())
        return false;
    for (Folder& child : *tree.children)
        if (updateRenamedFolderInTree(folder, child, newURL))
            return true;
    return false;
}

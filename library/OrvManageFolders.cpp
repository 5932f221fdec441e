// The manager's folder operations: forwards to FolderLibrary and FolderSync and keeps the
// selection, the processing and the listing in step with them; the restore at start-up.

#include "library/FolderLibrary.h"
#include "library/FolderRename.h"
#include "library/FolderSync.h"
#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCleanup.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QPointer>

void OrvManage::connectFolders()
{
    connect(m_folders, &FolderLibrary::libraryFoldersChanged, this,
            &OrvManage::libraryFoldersChanged);
    connect(m_folders, &FolderLibrary::favoriteFoldersChanged, this,
            &OrvManage::favoriteFoldersChanged);
    connect(m_folders, &FolderLibrary::folderMoved, this, &OrvManage::folderMoved);
}

const QList<Folder>& OrvManage::libraryFolders() const
{
    return m_folders->libraryFolders();
}

void OrvManage::setLibraryFolders(const QList<Folder>& value)
{
    m_folders->setLibraryFolders(value);
}

const QList<Folder>& OrvManage::favoriteFolders() const
{
    return m_folders->favoriteFolders();
}

void OrvManage::setFavoriteFolders(const QList<Folder>& value)
{
    m_folders->setFavoriteFolders(value);
}

bool OrvManage::isPathInLibrary(const QString& path) const
{
    return m_folders->isPathInLibrary(path);
}

QStringList OrvManage::libraryRootPaths() const
{
    return m_folders->libraryRootPaths();
}

// ---- Adding and restoring -------------------------------------------------------------

void OrvManage::addLibraryFolder(const QUrl& folderURL)
{
    const bool wasEmpty = libraryFolders().isEmpty();
    const std::optional<Folder> tree = m_folders->addRoot(folderURL);
    if (!tree)
        return;
    if (wasEmpty)
        m_listing->setFilter(LibraryFilter::folder(*tree));

    const QString path = urlPath(folderURL);
    setProcessing(path, FolderProcessingState::thumbnails, 0.0,
                  QCoreApplication::translate("OrvManage", "准备生成缩略图..."));
    m_listing->scanInBackground({path}, this, [this, path](const QList<QUrl>& files) {
        if (files.isEmpty())
            setProcessing(path, FolderProcessingState::completed, 1.0,
                          QCoreApplication::translate("OrvManage", "处理完成"));
        else
            startBackgroundProcessing(files, path);
    });
}

void OrvManage::saveBookmarks()
{
    m_folders->saveBookmarks();
}

void OrvManage::loadBookmarks(std::function<void()> completion)
{
    m_folders->loadBookmarks(std::move(completion));
}

void OrvManage::saveFavoriteFolders()
{
    m_folders->saveFavoriteFolders();
}

void OrvManage::loadFavoriteFolders()
{
    m_folders->loadFavoriteFolders();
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
    m_folders->addToFavorites(folder);
}

void OrvManage::removeFromFavorites(const Folder& folder)
{
    m_folders->removeFromFavorites(folder);
}

std::optional<Folder> OrvManage::folderForSelection(const std::optional<QString>& selection) const
{
    return m_folders->folderForSelection(selection);
}

std::optional<Folder> OrvManage::findFolderByID(const std::optional<QString>& id) const
{
    return m_folders->findFolderByID(id);
}

std::optional<Folder> OrvManage::findFolderInTree(const QString& id, const Folder& folder)
{
    return FolderLibrary::findFolderInTree(id, folder);
}

std::optional<Folder> OrvManage::findFolderByURL(const QUrl& url, const QList<Folder>& folders)
{
    return FolderLibrary::findFolderByURL(url, folders);
}

Folder OrvManage::buildFolderHierarchy(const QUrl& folderURL)
{
    return FolderTree::build(folderURL);
}

bool OrvManage::isFolderOffline(const Folder& folder) const
{
    return FolderLibrary::isFolderOffline(folder);
}

// ---- Removal and rename ------------------------------------------------------------------

void OrvManage::removeLibraryFolder(const Folder& folder)
{
    if (selectedFolder() && selectedFolder()->id() == folder.id())
        m_listing->setFilter(LibraryFilter::none());
    cancelBackgroundTask(folder.path());
    if (m_folders->removeFolder(folder))
        dropVanishedSelection();
}

void OrvManage::dropVanishedSelection()
{
    if (selectedFolder() && !findFolderByID(selectedFolder()->id()))
        m_listing->setFilter(LibraryFilter::none());
}

void OrvManage::deleteFolderCache(const Folder& folder)
{
    ThumbnailCleanup::deleteFolderCache(folder);
}

bool OrvManage::removeSubfolder(const Folder& folder, Folder& tree)
{
    return FolderLibrary::removeSubfolder(folder, tree);
}

bool OrvManage::renameFolder(const Folder& folder, const QString& newName)
{
    return m_folders->renameFolder(folder, newName);
}

void OrvManage::folderMoved(const QUrl& oldURL, const QUrl& newURL)
{
    const QString oldPath = urlPath(oldURL);
    cancelBackgroundTaskSilently(oldPath);
    // The selection follows the folder to its new path instead of pointing at a folder
    // that no longer exists.
    emit folderRenamed(oldURL, newURL);
    if (selectedFolder() && isPathInside(selectedFolder()->path(), oldPath))
        m_listing->setFilter(LibraryFilter::folder(FolderTree::build(
            FolderRename::movedURL(selectedFolder()->path(), oldPath, urlPath(newURL)))));
}

bool OrvManage::updateRenamedFolderInTree(const Folder& folder, Folder& tree, const QUrl& newURL)
{
    return FolderLibrary::updateRenamedFolderInTree(folder, tree, newURL);
}

std::optional<QString> OrvManage::folderNameError(const QString& name)
{
    return FolderRename::folderNameError(name);
}

// ---- Sync check --------------------------------------------------------------------------

QFuture<void> OrvManage::checkFolderSyncStatus()
{
    return m_sync->check(libraryFolders(), this, [this](const FolderSync::Findings& findings) {
        m_folders->removeRoots(findings.missingRoots);
        syncAllFolderStructures();
        dropVanishedSelection();
        startProcessingPerRoot(findings.foundFiles);
        loadImages();
        refreshAllTags();
    });
}

void OrvManage::cleanupOrphanThumbnails(const QStringList& paths)
{
    ThumbnailCleanup::cleanupOrphanThumbnails(paths);
}

void OrvManage::cleanupEmptyThumbnailDirectories(const QUrl& folderURL)
{
    ThumbnailCleanup::cleanupEmptyThumbnailDirectories(folderURL);
}

void OrvManage::syncAllFolderStructures()
{
    for (qsizetype i = 0; i < libraryFolders().size(); ++i)
        m_folders->replaceRoot(i, m_sync->syncFolderStructure(libraryFolders()[i]));
}

Folder OrvManage::syncFolderStructure(const Folder& folder)
{
    return m_sync->syncFolderStructure(folder);
}

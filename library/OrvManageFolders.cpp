// The manager's folder operations: forwards to FolderLibrary and FolderSync and keeps the
// selection, the processing and the listing in step with them; the restore at start-up.

#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/FolderSync.h"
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
    connect(m_folders, &FolderLibrary::removedFolderPurged, this, &OrvManage::removedFolderPurged);
}

const QList<Folder>& OrvManage::libraryFolders() const
{
    return m_folders->libraryFolders();
}

const QList<Folder>& OrvManage::favoriteFolders() const
{
    return m_folders->favoriteFolders();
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
    m_pipeline->setProcessing(path, FolderProcessingState::thumbnails, 0.0,
                              QCoreApplication::translate("OrvManage", "准备生成缩略图..."));
    m_listing->scanInBackground({path}, this, [this, path](const QList<QUrl>& files) {
        if (files.isEmpty())
            m_pipeline->setProcessing(path, FolderProcessingState::completed, 1.0,
                                      QCoreApplication::translate("OrvManage", "处理完成"));
        else
            m_pipeline->startBackgroundProcessing(files, path);
    });
}

void OrvManage::restoreLibraryAtStartUp()
{
    QPointer<OrvManage> self(this);
    m_folders->loadBookmarks([self] {
        if (self)
            self->m_folders->loadFavoriteFolders();
        orv::after(1.0, QCoreApplication::instance(), [self] {
            orv::logLine(QStringLiteral("🔄 启动时检查文件夹同步状态..."));
            if (self)
                self->checkFolderSyncStatus();
        });
    });
    // Each of the two sort settings (criterion and order) is delivered once when it is
    // subscribed to, as every later change is: the listing re-sorts once for each.
    const orv::OwnerChannel resort(this);
    resort.send([this] { m_listing->resortOrReload(); });
    resort.send([this] { m_listing->resortOrReload(); });
    updateCacheSize();
    refreshAllTags();
}

// ---- Removal and rename ------------------------------------------------------------------

void OrvManage::removeLibraryFolder(const Folder& folder)
{
    // Only the folder itself leaves the filter: a selected subfolder of a removed root stays
    // selected.
    if (selectedFolder() && selectedFolder()->id() == folder.id())
        m_listing->setFilter(LibraryFilter::none());
    m_pipeline->cancelBackgroundTask(folder.path());
    m_folders->removeFolder(folder);
}

void OrvManage::removedFolderPurged()
{
    // The tags and ratings of its files are gone: the tag list, the counts and a listing
    // by tag or rating follow.
    refreshAllTags();
    emit changed();
    if (selectedTag() || selectedRating())
        m_listing->loadImages();
}

void OrvManage::folderMoved(const QUrl& oldURL)
{
    // The selection is left as it was, at the old path.
    m_pipeline->cancelBackgroundTaskSilently(urlPath(oldURL));
}

// ---- Sync check --------------------------------------------------------------------------

QFuture<void> OrvManage::checkFolderSyncStatus()
{
    return m_sync->check(libraryFolders(), this, [this](const FolderSync::Findings& findings) {
        m_folders->removeRoots(findings.missingRoots);
        syncAllFolderStructures();
        startProcessingPerRoot(findings.foundFiles);
        m_listing->loadImages();
        refreshAllTags();
    });
}

void OrvManage::syncAllFolderStructures()
{
    for (qsizetype i = 0; i < libraryFolders().size(); ++i)
        m_folders->replaceRoot(i, m_sync->syncFolderStructure(libraryFolders()[i]));
}

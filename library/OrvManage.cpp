#include "library/OrvManage.h"

#include "library/DisplayImageCache.h"
#include "library/EditNotifications.h"
#include "library/EmbeddingRequester.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/FolderSync.h"
#include "library/LibraryPaths.h"
#include "library/MediaEdits.h"
#include "library/MediaListing.h"
#include "library/TagsAndRatings.h"
#include "store/EmbeddingStore.h"

#include <chrono>
#include <thread>

OrvManage::OrvManage() : OrvManage(Options{}) {}

namespace {

// The parts reach the store through this; the shared store opens only when first used.
std::function<EmbeddingStore&()> storeAccess(EmbeddingStore* store)
{
    return [store]() -> EmbeddingStore& { return store ? *store : EmbeddingStore::shared(); };
}

} // namespace

OrvManage::OrvManage(Options options, QObject* parent)
    : QObject(parent), supportedImageExtensions(MediaTypes::supportedImageExtensions()),
      supportedVideoExtensions(MediaTypes::supportedVideoExtensions()), m_store(options.store),
      m_displayCache(new DisplayImageCache(this)), m_embedding(new EmbeddingRequester(this)),
      m_folders(new FolderLibrary(storeAccess(options.store), this)),
      m_listing(new MediaListing(
          storeAccess(options.store), supportedImageExtensions | supportedVideoExtensions,
          [folders = m_folders] { return folders->libraryFolders(); }, this)),
      m_sync(std::make_unique<FolderSync>(
          storeAccess(options.store), supportedImageExtensions | supportedVideoExtensions,
          [this](const QString& folderPath) { m_pipeline->cancelBackgroundTask(folderPath); })),
      m_edits(new MediaEdits({storeAccess(options.store), m_embedding, m_displayCache}, this)),
      m_tags(std::make_shared<TagsAndRatings>(storeAccess(options.store))),
      m_pipeline(std::make_unique<FolderPipeline>(
          FolderPipeline::Services{storeAccess(options.store), m_embedding,
                                   [this] { return m_folders->libraryRootPaths(); }}))
{
    connectFolders();
    connectListing();
    connect(m_pipeline.get(), &FolderPipeline::processingChanged, this, [this] {
        emit folderProcessingStatusChanged();
        emit folderProcessingProgressChanged();
        emit folderProcessingDetailsChanged();
    });
    connect(m_edits, &MediaEdits::imagesDeleted, this, [this] {
        m_listing->loadImages();
        refreshAllTags();
    });
    connect(m_edits, &MediaEdits::imagesDeleted, this, &OrvManage::imagesDeleted);
    connect(m_edits, &MediaEdits::imageTransformed, this, &OrvManage::imageTransformed);
    postEditNotifications(*m_edits);
    if (options.startUp == StartUp::RestoreLibrary)
        restoreLibraryAtStartUp();
}

OrvManage::~OrvManage()
{
    waitForWrites();
    // Every task stops before its next file; one waiting for a vector ends its call at once.
    m_pipeline->stopAllTasks();
    m_pipeline.reset(); // waits for the tasks
}

void OrvManage::waitForWrites()
{
    // A change once made is stored even when the library goes right after (the program may
    // be quitting). Each write is given its own time on the store's queue, so a busy store
    // still gets through many; a store that stops answering is given up in bounded time.
    const orv::WaitingForWork waiting;
    auto since = std::chrono::steady_clock::now();
    for (const QFuture<void>& write : std::as_const(m_writes)) {
        while (!write.isFinished()) {
            if (orv::waitShouldGiveUp(since))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        since = std::chrono::steady_clock::now();
    }
}

EmbeddingStore& OrvManage::store() const
{
    return m_store ? *m_store : EmbeddingStore::shared();
}

void OrvManage::setCacheSizeInMB(double value)
{
    m_cacheSizeInMB = value;
    emit cacheSizeInMBChanged();
}

void OrvManage::setAllTags(const QStringList& value)
{
    m_allTags = value;
    emit allTagsChanged();
}

// ---- Display image cache ----

QFuture<std::optional<QImage>> OrvManage::getScreenImage(const QUrl& fileUrl, QSize fitInto)
{
    if (m_displayCache->holds(fileUrl))
        return QtFuture::makeReadyFuture(std::optional<QImage>());
    return m_displayCache->screenImage(fileUrl, fitInto);
}

void OrvManage::setCurrentImage(const QUrl& fileUrl)
{
    m_displayCache->setCurrentImage(fileUrl, imageURLs());
}

// ---- Processing state and per-folder processing ----

const FolderProcessingStatusMap& OrvManage::folderProcessingStatus() const
{
    return m_pipeline->status();
}

const FolderProcessingProgressMap& OrvManage::folderProcessingProgress() const
{
    return m_pipeline->progress();
}

const FolderProcessingDetailsMap& OrvManage::folderProcessingDetails() const
{
    return m_pipeline->details();
}

// ---- Listing, sorting and filters (MediaListing) ----

void OrvManage::connectListing()
{
    // The manager's signals follow the listing's at once, so that every assignment is
    // announced by both, in the listing's order.
    connect(m_listing, &MediaListing::isLoadingChanged, this, &OrvManage::isLoadingChanged);
    connect(m_listing, &MediaListing::filterChanged, this, &OrvManage::filterChanged);
    connect(m_listing, &MediaListing::imageURLsChanged, this, &OrvManage::imageURLsChanged);
    connect(m_listing, &MediaListing::sortCriterionChanged, this, &OrvManage::sortCriterionChanged);
    connect(m_listing, &MediaListing::sortOrderChanged, this, &OrvManage::sortOrderChanged);

    connect(m_listing, &MediaListing::reloadStarted, m_displayCache, &DisplayImageCache::clearAll);
    connect(m_listing, &MediaListing::folderListed, m_pipeline.get(),
            &FolderPipeline::startBackgroundProcessing);
    connect(m_listing, &MediaListing::rootsScanned, this, &OrvManage::startProcessingPerRoot);
}

bool OrvManage::isLoading() const
{
    return m_listing->isLoading();
}

const LibraryFilter& OrvManage::filter() const
{
    return m_listing->filter();
}

const QList<QUrl>& OrvManage::imageURLs() const
{
    return m_listing->imageURLs();
}

SortCriterion OrvManage::sortCriterion() const
{
    return m_listing->sortCriterion();
}

SortOrder OrvManage::sortOrder() const
{
    return m_listing->sortOrder();
}

void OrvManage::startProcessingPerRoot(const QList<QUrl>& files)
{
    for (const Folder& root : libraryFolders()) {
        QList<QUrl> inside;
        for (const QUrl& file : files)
            if (isPathInside(urlPath(file), root.path()))
                inside.append(file);
        if (!inside.isEmpty())
            m_pipeline->startBackgroundProcessing(inside, root.path());
    }
}

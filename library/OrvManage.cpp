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
      m_self(this), m_displayCache(new DisplayImageCache(this)),
      m_embedding(new EmbeddingRequester(this)),
      m_folders(new FolderLibrary(storeAccess(options.store), this)),
      m_listing(new MediaListing(
          storeAccess(options.store), supportedImageExtensions | supportedVideoExtensions,
          [folders = m_folders] { return folders->libraryFolders(); }, this)),
      m_sync(std::make_unique<FolderSync>(
          storeAccess(options.store), supportedImageExtensions | supportedVideoExtensions,
          [this](const QString& folderPath) { cancelBackgroundTask(folderPath); })),
      m_edits(new MediaEdits({storeAccess(options.store), m_embedding, m_displayCache}, this)),
      m_tags(std::make_shared<TagsAndRatings>(storeAccess(options.store))),
      m_pipeline(std::make_unique<FolderPipeline>(FolderPipeline::Services{
          storeAccess(options.store), m_embedding, [this] { return libraryRootPaths(); }}))
{
    connectFolders();
    connectListing();
    connect(m_pipeline.get(), &FolderPipeline::processingChanged, this, [this] {
        emit folderProcessingStatusChanged();
        emit folderProcessingProgressChanged();
        emit folderProcessingDetailsChanged();
    });
    connect(m_edits, &MediaEdits::imagesDeleted, this, [this] {
        loadImages();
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
    // Every task stops before its next file; one waiting for a vector is answered with none.
    m_pipeline->stopAllTasks();
    m_embedding->shutDown();
    m_pipeline.reset(); // waits for the tasks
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

QFuture<std::optional<QImage>> OrvManage::loadFullResolutionImage(const QUrl& fileUrl) const
{
    return m_displayCache->loadFullResolutionImage(fileUrl);
}

QFuture<std::optional<QImage>> OrvManage::getImageForDisplay(const QUrl& fileUrl)
{
    return m_displayCache->imageForDisplay(fileUrl);
}

QFuture<std::optional<QImage>> OrvManage::getScreenImage(const QUrl& fileUrl, QSize fitInto) const
{
    if (m_displayCache->holds(fileUrl))
        return QtFuture::makeReadyFuture(std::optional<QImage>());
    return DisplayImageCache::screenImage(fileUrl, fitInto);
}

void OrvManage::setCurrentImage(const QUrl& fileUrl)
{
    m_displayCache->setCurrentImage(fileUrl, imageURLs());
}

void OrvManage::trimMemoryCache(int keepingAround)
{
    m_displayCache->trim(keepingAround, imageURLs());
}

void OrvManage::clearAllMemoryCaches()
{
    m_displayCache->clearAll();
}

std::optional<int> OrvManage::currentImageIndex() const
{
    return m_displayCache->currentImageIndex();
}

QList<QUrl> OrvManage::memoryCachedURLs() const
{
    return m_displayCache->cachedURLs();
}

// ---- Embedding request ----

void OrvManage::setEmbeddingRequestTimeoutForTesting(double seconds)
{
    m_embedding->setTimeout(seconds);
}

QFuture<std::optional<OrvManage::Vector>> OrvManage::computeImageEmbedding(const QUrl& url)
{
    return m_embedding->computeImageEmbedding(url);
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

const FolderVectorFailuresMap& OrvManage::folderVectorFailures() const
{
    return m_pipeline->vectorFailures();
}

void OrvManage::setProcessing(const QString& folderPath, std::optional<FolderProcessingState> state,
                              std::optional<double> progress, std::optional<QString> details)
{
    m_pipeline->setProcessing(folderPath, state, progress, details);
}

void OrvManage::cancelBackgroundTask(const QString& folderPath)
{
    m_pipeline->cancelBackgroundTask(folderPath);
}

void OrvManage::cancelBackgroundTaskSilently(const QString& folderPath)
{
    m_pipeline->cancelBackgroundTaskSilently(folderPath);
}

void OrvManage::cancelAllBackgroundTasks()
{
    m_pipeline->cancelAllBackgroundTasks();
}

OrvManage::FolderProcessingState OrvManage::processingState(const QUrl& folderUrl) const
{
    return m_pipeline->processingState(urlPath(folderUrl));
}

bool OrvManage::hasCompletedNestedLibraryFolder(const QString& folderPath) const
{
    return m_pipeline->hasCompletedNestedLibraryFolder(folderPath);
}

QStringList OrvManage::backgroundTaskFolders() const
{
    return m_pipeline->backgroundTaskFolders();
}

void OrvManage::startBackgroundProcessing(const QList<QUrl>& files, const QString& folderPath)
{
    m_pipeline->startBackgroundProcessing(files, folderPath);
}

QFuture<void> OrvManage::backgroundTaskFuture(const QString& folderPath) const
{
    return m_pipeline->backgroundTaskFuture(folderPath);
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

    connect(m_listing, &MediaListing::reloadStarted, this, &OrvManage::clearAllMemoryCaches);
    connect(m_listing, &MediaListing::folderListed, this, &OrvManage::startBackgroundProcessing);
    connect(m_listing, &MediaListing::rootsScanned, this, &OrvManage::startProcessingPerRoot);
}

bool OrvManage::isLoading() const
{
    return m_listing->isLoading();
}

void OrvManage::setIsLoading(bool value)
{
    m_listing->setIsLoading(value);
}

const LibraryFilter& OrvManage::filter() const
{
    return m_listing->filter();
}

const QList<QUrl>& OrvManage::imageURLs() const
{
    return m_listing->imageURLs();
}

void OrvManage::setImageURLs(const QList<QUrl>& value)
{
    m_listing->setImageURLs(value);
}

SortCriterion OrvManage::sortCriterion() const
{
    return m_listing->sortCriterion();
}

void OrvManage::setSortCriterion(SortCriterion value)
{
    m_listing->setSortCriterion(value);
}

SortOrder OrvManage::sortOrder() const
{
    return m_listing->sortOrder();
}

void OrvManage::setSortOrder(SortOrder value)
{
    m_listing->setSortOrder(value);
}

void OrvManage::loadImages()
{
    m_listing->loadImages();
}

QList<QUrl> OrvManage::findMediaFiles(const QUrl& folderURL) const
{
    return m_listing->findMediaFiles(folderURL);
}

QList<QUrl> OrvManage::allMediaURLs(const QList<Folder>& folders) const
{
    return m_listing->allMediaURLs(folders);
}

bool OrvManage::isInsideFolder(const QUrl& fileURL, const QUrl& folderURL)
{
    return isPathInside(urlPath(fileURL), urlPath(folderURL));
}

QList<QUrl> OrvManage::sortedURLs(const QList<QUrl>& urls, SortCriterion criterion,
                                  SortOrder order) const
{
    return m_listing->sortedURLs(urls, criterion, order);
}

void OrvManage::resortOrReload()
{
    m_listing->resortOrReload();
}

void OrvManage::sortImages()
{
    m_listing->sortImages();
}

void OrvManage::resortImagesIfChanged()
{
    m_listing->resortImagesIfChanged();
}

void OrvManage::startProcessingPerRoot(const QList<QUrl>& files)
{
    for (const Folder& root : libraryFolders()) {
        QList<QUrl> inside;
        for (const QUrl& file : files)
            if (isInsideFolder(file, root.url))
                inside.append(file);
        if (!inside.isEmpty())
            startBackgroundProcessing(inside, root.path());
    }
}

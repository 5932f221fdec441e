#include "library/OrvManage.h"

#include "library/DisplayImageCache.h"
#include "library/EmbeddingRequester.h"
#include "library/LibraryPaths.h"
#include "library/TagsAndRatings.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QPromise>

OrvManage::OrvManage() : OrvManage(Options{}) {}

OrvManage::OrvManage(Options options, QObject* parent)
    : QObject(parent), supportedImageExtensions(MediaTypes::supportedImageExtensions()),
      supportedVideoExtensions(MediaTypes::supportedVideoExtensions()), m_store(options.store),
      m_self(this), m_displayCache(new DisplayImageCache(this)),
      m_embedding(new EmbeddingRequester(this)),
      m_tags(std::make_shared<TagsAndRatings>([store = options.store]() -> EmbeddingStore& {
          return store ? *store : EmbeddingStore::shared();
      })),
      m_taskQueue(std::make_unique<orv::SerialQueue>(QStringLiteral("com.orvanta.backgroundtasks"),
                                                     orv::Qos::Utility))
{
    connectFilterObservers();
    if (options.startUp == StartUp::RestoreLibrary)
        restoreLibraryAtStartUp();
}

OrvManage::~OrvManage()
{
    cancelAllBackgroundTasks();
    shutDownBackgroundWork();
}

EmbeddingStore& OrvManage::store() const
{
    return m_store ? *m_store : EmbeddingStore::shared();
}

void OrvManage::setIsLoading(bool value)
{
    m_isLoading = value;
    emit isLoadingChanged();
}

void OrvManage::setSelectedFolder(const std::optional<Folder>& value)
{
    m_selectedFolder = value;
    emit selectedFolderChanged();
}

void OrvManage::setImageURLs(const QList<QUrl>& value)
{
    m_imageURLs = value;
    emit imageURLsChanged();
}

void OrvManage::setLibraryFolders(const QList<Folder>& value)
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

void OrvManage::setFavoriteFolders(const QList<Folder>& value)
{
    m_favoriteFolders = value;
    emit favoriteFoldersChanged();
}

void OrvManage::setSortCriterion(SortCriterion value)
{
    m_sortCriterion = value;
    emit sortCriterionChanged();
}

void OrvManage::setSortOrder(SortOrder value)
{
    m_sortOrder = value;
    emit sortOrderChanged();
}

void OrvManage::setCacheSizeInMB(double value)
{
    m_cacheSizeInMB = value;
    emit cacheSizeInMBChanged();
}

void OrvManage::setSelectedTag(const std::optional<QString>& value)
{
    const std::optional<QString> previous = m_selectedTag;
    m_selectedTag = value;
    emit selectedTagChanged();
    emit selectedTagAssigned(previous);
}

void OrvManage::setAllTags(const QStringList& value)
{
    m_allTags = value;
    emit allTagsChanged();
}

void OrvManage::setSelectedRating(const std::optional<int>& value)
{
    const std::optional<int> previous = m_selectedRating;
    m_selectedRating = value;
    emit selectedRatingChanged();
    emit selectedRatingAssigned(previous);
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

void OrvManage::setCurrentImage(const QUrl& fileUrl)
{
    m_displayCache->setCurrentImage(fileUrl, m_imageURLs);
}

void OrvManage::trimMemoryCache(int keepingAround)
{
    m_displayCache->trim(keepingAround, m_imageURLs);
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
    auto promise = std::make_shared<QPromise<std::optional<Vector>>>();
    QFuture<std::optional<Vector>> future = promise->future();
    promise->start();
    runTracked(EmbeddingRequester::waitPool(), [requester = m_embedding, url, promise] {
        promise->addResult(requester->computeImageEmbeddingNow(url));
        promise->finish();
    });
    return future;
}

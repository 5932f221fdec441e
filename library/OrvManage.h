#pragma once

#include "library/Folder.h"
#include "library/FolderProcessingState.h"
#include "library/MediaTypes.h"
#include "library/SortCriterion.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orv {
class SerialQueue;
}

// The library manager: the app-wide model behind every window. Library and favourite
// folders, the listing with its filters and sort order, the thumbnail cache, the per-folder
// pipeline of thumbnails and vectors, the viewer's memory cache, edits, deletion, export,
// tags and ratings.
//
// Threading: every published property lives on the GUI thread and is assigned only there;
// each setter announces every assignment (also of an equal value) through its NOTIFY signal.
// Work off the GUI thread hands results back through orv::postToMain.
//
// Files and folders are file URLs (QUrl::fromLocalFile); the path used as a key anywhere is
// urlPath(url) from library/LibraryPaths.h. Use isPathInside() from that header for every
// "is this file inside that folder" test.
//
// Several source files implement this class, one per area: OrvManage.cpp (state, start-up
// hooks), OrvManagePipeline.cpp, OrvManageThumbnails.cpp, OrvManageDisplay.cpp, and the
// folders, listing, sync, tags and edits files. Add declarations to the section of your area.
class OrvManage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<Folder> selectedFolder READ selectedFolder WRITE setSelectedFolder
                   NOTIFY selectedFolderChanged)
    Q_PROPERTY(QList<QUrl> imageURLs READ imageURLs WRITE setImageURLs NOTIFY imageURLsChanged)
    Q_PROPERTY(QList<Folder> libraryFolders READ libraryFolders WRITE setLibraryFolders NOTIFY
                   libraryFoldersChanged)
    Q_PROPERTY(QList<Folder> favoriteFolders READ favoriteFolders WRITE setFavoriteFolders NOTIFY
                   favoriteFoldersChanged)
    Q_PROPERTY(SortCriterion sortCriterion READ sortCriterion WRITE setSortCriterion NOTIFY
                   sortCriterionChanged)
    Q_PROPERTY(SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(
        double cacheSizeInMB READ cacheSizeInMB WRITE setCacheSizeInMB NOTIFY cacheSizeInMBChanged)
    Q_PROPERTY(std::optional<QString> selectedTag READ selectedTag WRITE setSelectedTag NOTIFY
                   selectedTagChanged)
    Q_PROPERTY(QStringList allTags READ allTags WRITE setAllTags NOTIFY allTagsChanged)
    Q_PROPERTY(std::optional<int> selectedRating READ selectedRating WRITE setSelectedRating NOTIFY
                   selectedRatingChanged)
    Q_PROPERTY(FolderProcessingStatusMap folderProcessingStatus READ folderProcessingStatus NOTIFY
                   folderProcessingStatusChanged)
    Q_PROPERTY(FolderProcessingProgressMap folderProcessingProgress READ folderProcessingProgress
                   NOTIFY folderProcessingProgressChanged)
    Q_PROPERTY(FolderProcessingDetailsMap folderProcessingDetails READ folderProcessingDetails
                   NOTIFY folderProcessingDetailsChanged)

public:
    using FolderProcessingState = ::FolderProcessingState;
    using Vector = std::vector<float>;

    // Whether construction restores the previous run's library (bookmarks, favourites, the
    // sync check, the cache count and the tag list). Tests build bare managers.
    enum class StartUp { RestoreLibrary, None };

    struct Options {
        StartUp startUp = StartUp::RestoreLibrary;
    };

    OrvManage();
    explicit OrvManage(Options options, QObject* parent = nullptr);
    ~OrvManage() override; // Cancels every background task and waits for it to stop.

    // ---- Published state (GUI thread) ----
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value);
    const std::optional<Folder>& selectedFolder() const { return m_selectedFolder; }
    void setSelectedFolder(const std::optional<Folder>& value);
    const QList<QUrl>& imageURLs() const { return m_imageURLs; }
    void setImageURLs(const QList<QUrl>& value);
    const QList<Folder>& libraryFolders() const { return m_libraryFolders; }
    void setLibraryFolders(const QList<Folder>& value);
    const QList<Folder>& favoriteFolders() const { return m_favoriteFolders; }
    void setFavoriteFolders(const QList<Folder>& value);
    SortCriterion sortCriterion() const { return m_sortCriterion; }
    void setSortCriterion(SortCriterion value);
    SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(SortOrder value);
    double cacheSizeInMB() const { return m_cacheSizeInMB; }
    void setCacheSizeInMB(double value);
    const std::optional<QString>& selectedTag() const { return m_selectedTag; }
    void setSelectedTag(const std::optional<QString>& value);
    const QStringList& allTags() const { return m_allTags; }
    void setAllTags(const QStringList& value);
    const std::optional<int>& selectedRating() const { return m_selectedRating; }
    void setSelectedRating(const std::optional<int>& value);
    const FolderProcessingStatusMap& folderProcessingStatus() const { return m_status; }
    const FolderProcessingProgressMap& folderProcessingProgress() const { return m_progress; }
    const FolderProcessingDetailsMap& folderProcessingDetails() const { return m_details; }

    // Fixed after construction; safe from any thread.
    const QSet<QString> supportedImageExtensions;
    const QSet<QString> supportedVideoExtensions;
    static constexpr const char* libraryFoldersKey = "libraryFolders";
    static constexpr const char* favoriteFoldersKey = "favoriteFolders";

    // ---- Background task table and processing state ----
    // Prints the "🔄 setProcessing: " line on the calling thread and applies the update on
    // the GUI thread; a value not given leaves that entry as it was. Any thread.
    void setProcessing(const QString& folderPath, std::optional<FolderProcessingState> state,
                       std::optional<double> progress, std::optional<QString> details);
    // Cancel a folder's task (it stops before its next file); return at once. Any thread.
    void cancelBackgroundTask(const QString& folderPath);
    void cancelBackgroundTaskSilently(const QString& folderPath);
    void cancelAllBackgroundTasks();
    // Whether a path lies inside one of the library's root folders. Any thread.
    bool isPathInLibrary(const QString& path) const;
    // The state the sidebar shows for a folder (GUI thread).
    FolderProcessingState processingState(const QUrl& folderUrl) const;
    bool hasCompletedNestedLibraryFolder(const QString& folderPath) const;
    // Folder paths with an entry in the task table, for diagnostics and tests. Any thread.
    QStringList backgroundTaskFolders() const;

    // ---- Per-folder processing ----
    // Thumbnails, then vectors, for `files` of the folder `folderPath` in a background task
    // that replaces the folder's running one. An empty list does nothing. Any thread.
    void startBackgroundProcessing(const QList<QUrl>& files, const QString& folderPath);
    // Resolves when the folder's current task has ended (tests, shutdown). Any thread.
    QFuture<void> backgroundTaskFuture(const QString& folderPath) const;

    // ---- Embedding request ----
    // The file's vector from whichever window answers "ComputeEmbeddingRequest" first; none
    // when there is no thumbnail or no answer within the expiry. An answer with an empty
    // vector gives an empty list. The responder posts "ComputeEmbeddingResponse" with "id"
    // (QString) and "vector" (QVariant::fromValue(std::vector<float>); a QList<float> is
    // accepted too).
    // The GUI thread must not wait on the future: the answer arrives through its event loop.
    QFuture<std::optional<Vector>> computeImageEmbedding(const QUrl& url);
    // Test hook: the expiry in seconds (10 by default).
    void setEmbeddingRequestTimeoutForTesting(double seconds);

    // ---- Thumbnail cache ----
    // Empty URL = none (no cache location).
    QUrl thumbnailsDirectoryURL() const;
    QUrl thumbnailDirectory(const QUrl& folderUrl) const; // creates the folder when missing
    QUrl thumbnailURL(const QUrl& fileUrl) const;         // creates the cache folder
    // The upright thumbnail of an image or video, from the cache or made and written.
    QFuture<std::optional<QImage>> generateThumbnail(const QUrl& fileUrl) const;
    // The same, blocking; for worker threads only.
    std::optional<QImage> generateThumbnailNow(const QUrl& fileUrl) const;
    // Counts the cache in the background and publishes cacheSizeInMB.
    void updateCacheSize();
    // Removes and recreates the cache root, then counts again (GUI thread).
    void clearCache();

    // ---- Video frames ----
    QFuture<std::optional<QImage>> generateVideoThumbnail(const QUrl& fileUrl) const;
    QFuture<std::optional<QImage>> generateVideoPreview(const QUrl& fileUrl) const;
    // A video's 2048-pixel frame, or an image's full upright picture (not cached).
    QFuture<std::optional<QImage>> getPreviewImage(const QUrl& fileUrl) const;

    // ---- Display image cache ----
    // A full-resolution upright image; nothing is cached by this call.
    QFuture<std::optional<QImage>> loadFullResolutionImage(const QUrl& fileUrl) const;
    // From the memory cache or loaded and cached (GUI thread).
    QFuture<std::optional<QImage>> getImageForDisplay(const QUrl& fileUrl);
    // The viewer now shows `fileUrl`: trims the cache and preloads its neighbours (GUI thread).
    void setCurrentImage(const QUrl& fileUrl);
    void trimMemoryCache(int keepingAround);
    void clearAllMemoryCaches();
    std::optional<int> currentImageIndex() const { return m_currentImageIndex; }
    // The URLs in the memory cache (GUI thread), for tests and eviction.
    QList<QUrl> memoryCachedURLs() const { return m_memoryImageCache.keys(); }

    // ---- Folders, bookmarks and favourites ----

    // ---- Listing, sorting and filters ----

    // ---- Sync check ----

    // ---- Tags and ratings ----

    // ---- Transforms, export and deletion ----

signals:
    void isLoadingChanged();
    void selectedFolderChanged();
    void imageURLsChanged();
    void libraryFoldersChanged();
    void favoriteFoldersChanged();
    void sortCriterionChanged();
    void sortOrderChanged();
    void cacheSizeInMBChanged();
    void selectedTagChanged();
    void allTagsChanged();
    void selectedRatingChanged();
    void folderProcessingStatusChanged();
    void folderProcessingProgressChanged();
    void folderProcessingDetailsChanged();

    // Emitted with the previous value right after every assignment of the filter, so the
    // filter observers can log the change; connected by the start-up code.
    void selectedTagAssigned(const std::optional<QString>& previous);
    void selectedRatingAssigned(const std::optional<int>& previous);

private:
    enum class ImageLoadMode { original, fallbackThumbnail };

    // A folder's running task: its cancellation flag and its completion.
    struct BackgroundTask {
        std::shared_ptr<std::atomic<bool>> cancelled;
        QFuture<void> future;
        void cancel() const { cancelled->store(true); }
    };

    // State that outlives the manager for work still queued when it is destroyed.
    struct MemoryCacheState;

    // Start-up hooks, implemented with the folders area: the filter observers are connected
    // on every construction; the library is restored only with StartUp::RestoreLibrary.
    void connectFilterObservers();
    void restoreLibraryAtStartUp();

    // Per-folder processing.
    void applyProcessingUpdate(const QString& folderPath,
                               std::optional<FolderProcessingState> state,
                               std::optional<double> progress, std::optional<QString> details);
    void registerBackgroundTask(const QString& folderPath, const BackgroundTask& task);
    void processFolderInBackground(const QList<QUrl>& files, const QString& folderKey,
                                   const std::atomic<bool>& cancelled);
    // Blocks the worker until the GUI thread has answered or expired the request.
    std::optional<Vector> computeImageEmbeddingNow(const QUrl& url,
                                                   const std::atomic<bool>* cancelled);
    void requestImageEmbedding(const QImage& image, const QString& filename,
                               std::function<void(std::optional<Vector>)> resume);
    void resolvePendingEmbeddingRequests();
    // Cancels every task, answers open requests with none and waits for the tasks to end.
    void shutDownBackgroundWork();
    void preloadAdjacentImages(int index, const QList<QUrl>& listing);

    // ---- Private state ----
    bool m_isLoading = false;
    std::optional<Folder> m_selectedFolder;
    QList<QUrl> m_imageURLs;
    QList<Folder> m_libraryFolders;
    QList<Folder> m_favoriteFolders;
    SortCriterion m_sortCriterion = SortCriterion::filename;
    SortOrder m_sortOrder = SortOrder::ascending;
    double m_cacheSizeInMB = 0;
    int m_preloadDistance = 1;
    QHash<QUrl, QImage> m_memoryImageCache;
    std::optional<int> m_currentImageIndex;
    std::optional<QString> m_selectedTag;
    QStringList m_allTags;
    std::optional<int> m_selectedRating;
    QList<QMetaObject::Connection> m_cancellables;
    FolderProcessingStatusMap m_status;
    FolderProcessingProgressMap m_progress;
    FolderProcessingDetailsMap m_details;

    // Root folder paths, copied from libraryFolders on every assignment, for readers off
    // the GUI thread.
    mutable std::mutex m_rootsMutex;
    QStringList m_libraryRootPaths;

    // Open embedding requests by id (GUI thread), resolved as none on destruction.
    struct PendingEmbedding;
    QHash<QString, std::shared_ptr<PendingEmbedding>> m_pendingEmbeddings;
    double m_embeddingTimeout = 10.0;

    // backgroundTasks is touched only on the task queue.
    QHash<QString, BackgroundTask> m_backgroundTasks;
    std::shared_ptr<MemoryCacheState> m_memoryCache; // owns the "memory.cache" queue
    std::unique_ptr<orv::SerialQueue> m_taskQueue;   // "com.orvanta.backgroundtasks"
};

#pragma once

#include "library/Folder.h"
#include "library/FolderBookmarks.h"
#include "library/FolderProcessingState.h"
#include "library/ImageTransform.h"
#include "library/LibraryFilter.h"
#include "library/MediaTypes.h"
#include "library/PhotoEditor.h"
#include "library/RestoreResult.h"
#include "library/SortCriterion.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DisplayImageCache;
class EmbeddingRequester;
class EmbeddingStore;
class FolderLibrary;
class FolderPipeline;
class FolderSync;
class MediaEdits;
class MediaListing;
class TagsAndRatings;

// The library manager: the app-wide model behind every window. Library and favourite
// folders, the listing with its filters and sort order, the thumbnail cache, the per-folder
// pipeline of thumbnails and vectors, the viewer's memory cache, edits, deletion, export,
// tags and ratings.
//
// Threading: every published property lives on the GUI thread and is assigned only there;
// each setter announces every assignment (also of an equal value) through its NOTIFY signal,
// but the filter is announced only when it really changes.
// Work off the GUI thread hands results back through orv::postToMain.
//
// Files and folders are file URLs (QUrl::fromLocalFile); the path used as a key anywhere is
// urlPath(url) from library/LibraryPaths.h. Use isPathInside() from that header for every
// "is this file inside that folder" test.
//
// Parts with one job each do the work behind some areas and are owned here:
// FolderLibrary (roots, favourites and their bookmarks; add, remove, rename), FolderSync (the
// sync check), MediaListing (filters, listing and sorting), FolderPipeline (per-folder
// thumbnails and vectors, its task table and the processing state), MediaEdits (edits,
// backups and deletion), DisplayImageCache (the viewer's memory cache), EmbeddingRequester
// (vectors asked of the windows) and TagsAndRatings (tag and rating writes); the thumbnail
// cache, video frames and export stand apart in ThumbnailCache, VideoFrames and Exporter.
// The manager publishes the folder library's and the listing's state as its own properties
// and keeps the selection, processing and listing in step between the parts: OrvManage.cpp
// (state, start-up hooks, forwarding), OrvManageFolders.cpp (folders and the sync check),
// OrvManageMedia.cpp (the single-file operations: thumbnails, video frames, edits, export
// and deletion) and OrvManageTags.cpp. Add declarations to the section of your area.
class OrvManage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(LibraryFilter filter READ filter NOTIFY filterChanged)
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
    Q_PROPERTY(QStringList allTags READ allTags WRITE setAllTags NOTIFY allTagsChanged)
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
        // The store vectors, tags and ratings go to; null means EmbeddingStore::shared().
        EmbeddingStore* store = nullptr;
    };

    OrvManage();
    explicit OrvManage(Options options, QObject* parent = nullptr);
    ~OrvManage() override; // Cancels every background task and waits for it to stop.

    // ---- Published state (GUI thread) ----
    bool isLoading() const;
    void setIsLoading(bool value);
    // The listing's filter, set through listing().setFilter() or chooseFilter(); its parts
    // one by one below.
    const LibraryFilter& filter() const;
    std::optional<Folder> selectedFolder() const { return filter().selectedFolder(); }
    std::optional<QString> selectedTag() const { return filter().selectedTag(); }
    std::optional<int> selectedRating() const { return filter().selectedRating(); }
    const QList<QUrl>& imageURLs() const;
    void setImageURLs(const QList<QUrl>& value);
    const QList<Folder>& libraryFolders() const;
    void setLibraryFolders(const QList<Folder>& value);
    const QList<Folder>& favoriteFolders() const;
    void setFavoriteFolders(const QList<Folder>& value);
    SortCriterion sortCriterion() const;
    void setSortCriterion(SortCriterion value);
    SortOrder sortOrder() const;
    void setSortOrder(SortOrder value);
    double cacheSizeInMB() const { return m_cacheSizeInMB; }
    void setCacheSizeInMB(double value);
    const QStringList& allTags() const { return m_allTags; }
    void setAllTags(const QStringList& value);
    // Held by FolderPipeline; their NOTIFY signals follow its every update.
    const FolderProcessingStatusMap& folderProcessingStatus() const;
    const FolderProcessingProgressMap& folderProcessingProgress() const;
    const FolderProcessingDetailsMap& folderProcessingDetails() const;
    // Completed folders whose run left files without a vector; changes with the status.
    const FolderVectorFailuresMap& folderVectorFailures() const;

    // ---- Parts ----
    // The parts that do the work, handed out the way a view hands out its selection model:
    // callers use the part that does the job. Owned by the manager, alive as long as it is.
    MediaListing& listing() const { return *m_listing; }
    FolderLibrary& folders() const { return *m_folders; }
    FolderPipeline& pipeline() const { return *m_pipeline; }
    DisplayImageCache& displayCache() const { return *m_displayCache; }
    MediaEdits& edits() const { return *m_edits; }
    TagsAndRatings& tags() const { return *m_tags; }

    // The store this manager reads and writes (EmbeddingStore::shared() unless a test gave
    // another). Any thread.
    EmbeddingStore& store() const;

    // Fixed after construction; safe from any thread.
    const QSet<QString> supportedImageExtensions;
    const QSet<QString> supportedVideoExtensions;
    static constexpr const char* libraryFoldersKey = FolderBookmarks::rootsKey;
    static constexpr const char* favoriteFoldersKey = FolderBookmarks::favoritesKey;

    // ---- Background task table and processing state (FolderPipeline) ----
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

    // ---- Per-folder processing (FolderPipeline) ----
    // Thumbnails, then vectors, for `files` of the folder `folderPath` in a background task
    // that replaces the folder's running one. An empty list does nothing. Any thread.
    void startBackgroundProcessing(const QList<QUrl>& files, const QString& folderPath);
    // Resolves when the folder's current task has ended (tests, shutdown). Any thread.
    QFuture<void> backgroundTaskFuture(const QString& folderPath) const;

    // ---- Embedding request (EmbeddingRequester) ----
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

    // ---- Display image cache (DisplayImageCache) ----
    // A full-resolution upright image; nothing is cached by this call.
    QFuture<std::optional<QImage>> loadFullResolutionImage(const QUrl& fileUrl) const;
    // From the memory cache or loaded and cached (GUI thread).
    QFuture<std::optional<QImage>> getImageForDisplay(const QUrl& fileUrl);
    // While getImageForDisplay() has to decode: the picture decoded just large enough for
    // `fitInto` device pixels at fit, cheaper than the full decode; none when the file
    // offers no such decode or the display cache holds the picture already (GUI thread).
    QFuture<std::optional<QImage>> getScreenImage(const QUrl& fileUrl, QSize fitInto) const;
    // The viewer now shows `fileUrl`: trims the cache and preloads its neighbours (GUI thread).
    void setCurrentImage(const QUrl& fileUrl);
    void trimMemoryCache(int keepingAround);
    void clearAllMemoryCaches();
    std::optional<int> currentImageIndex() const;
    // The URLs in the memory cache (GUI thread), for tests and eviction.
    QList<QUrl> memoryCachedURLs() const;

    // ---- Folders, bookmarks and favourites (FolderLibrary) ----
    // Folders are matched by identity (Folder::id) unless a comment says URL equality.
    // All on the GUI thread.

    // Adds a root with its tree and stores the bookmarks; the first root is selected. The
    // folder is then scanned in the background and processed. A folder already a root
    // (equal URL) is ignored; one inside or around a root becomes a further root.
    void addLibraryFolder(const QUrl& folderURL);
    // Stores the roots under "libraryFolders"; on a failure the stored list stays as it was.
    // A root on a volume that is away keeps the bookmark it was restored with.
    void saveBookmarks();
    // The restore, favourites and lookups below are FolderLibrary's, documented there.
    void loadBookmarks(std::function<void()> completion = {});
    void saveFavoriteFolders();
    void loadFavoriteFolders();
    void addToFavorites(const Folder& folder);
    void removeFromFavorites(const Folder& folder);
    std::optional<Folder> folderForSelection(const std::optional<QString>& selection) const;
    std::optional<Folder> findFolderByID(const std::optional<QString>& id) const;
    static std::optional<Folder> findFolderInTree(const QString& id, const Folder& folder);
    static std::optional<Folder> findFolderByURL(const QUrl& url, const QList<Folder>& folders);
    // The folder's tree from the disk: hidden folders left out, link cycles cut.
    static Folder buildFolderHierarchy(const QUrl& folderURL);
    // True for a root whose folder cannot be reached because the volume or parent folder
    // it lives on is missing (an unmounted drive); it stays in the library with its data.
    bool isFolderOffline(const Folder& folder) const;

    // Forgets a root or a subfolder: cancels its processing, drops its thumbnails and, 1 s
    // later, its store rows, except those of files still in the library through another
    // root. The folder on disk is left alone.
    void removeLibraryFolder(const Folder& folder);
    // Removes the thumbnail folders of the folder and of every folder of its tree.
    static void deleteFolderCache(const Folder& folder);
    static bool removeSubfolder(const Folder& folder, Folder& tree);
    // Renames the folder on disk within its parent, never replacing anything there, moves
    // the store rows of its files to the new paths in one transaction and drops the old
    // thumbnails. False with the "Error renaming folder: " line when nothing was changed.
    bool renameFolder(const Folder& folder, const QString& newName);
    static bool updateRenamedFolderInTree(const Folder& folder, Folder& tree, const QUrl& newURL);
    // Why `name` cannot name a folder in place (FolderRename::folderNameError).
    static std::optional<QString> folderNameError(const QString& name);

    // ---- Listing, sorting and filters (MediaListing) ----
    // Rebuilds imageURLs for the filter (tag, else rating, else folder, else nothing) in the
    // background; a listing is published only when no newer reload started meanwhile and
    // the filter it was made for still holds. GUI thread.
    void loadImages();
    // Media files below the folder in scan order (hidden items skipped). Blocking.
    QList<QUrl> findMediaFiles(const QUrl& folderURL) const;
    QList<QUrl> allMediaURLs(const QList<Folder>& folders) const;
    // True when the file is the folder or lies below it (isPathInside).
    static bool isInsideFolder(const QUrl& fileURL, const QUrl& folderURL);
    // A sorted copy; ratings are read from the store. Any thread.
    QList<QUrl> sortedURLs(const QList<QUrl>& urls, SortCriterion criterion, SortOrder order) const;
    // After a sort setting changed: re-sorts the listing, or reloads an empty filtered one.
    void resortOrReload();
    // Re-sorts imageURLs and publishes it, changed or not.
    void sortImages();
    // Publishes a re-sorted imageURLs (queued) only when the order changed.
    void resortImagesIfChanged();

    // ---- Sync check (FolderSync) ----
    // Brings the library in line with the disk: drops roots whose folder is gone (not
    // those that are only offline), the rows and thumbnails of files that are really gone,
    // re-reads the subfolder trees, restarts processing and reloads the listing and tags.
    // The future finishes after the GUI-thread part. GUI thread.
    QFuture<void> checkFolderSyncStatus();
    // Removes the thumbnails of the given file paths, then the folders that left empty.
    static void cleanupOrphanThumbnails(const QStringList& paths);
    // Removes the folder when empty, then each emptied parent up to the cache root.
    static void cleanupEmptyThumbnailDirectories(const QUrl& folderURL);
    void syncAllFolderStructures();
    Folder syncFolderStructure(const Folder& folder);

    // ---- Tags and ratings (TagsAndRatings) ----
    // Reads every tag in the background and publishes allTags; a selected tag that no
    // longer exists is deselected. Any thread.
    void refreshAllTags();
    // These run on the GUI thread and wait for the store.
    void addTag(const QString& tag, const QUrl& url);
    void removeTag(const QString& tag, const QUrl& url);
    void renameTag(const QString& oldTag, const QString& newTag, const QUrl& url);
    void deleteTagGlobally(const QString& tag);
    // Stores the rating held within 1...5.
    void setRating(int rating, const QUrl& url);
    void clearRating(const QUrl& url);

signals:
    // Tags or ratings of files changed in the store; views that show them read them again.
    void changed();

private:
    // Relays the listing's signals as this manager's and acts on what it asks for.
    void connectListing();
    // Processes the files root by root.
    void startProcessingPerRoot(const QList<QUrl>& files);
    // After a tag edit: reads the tag list again and reloads when a touched tag is the filter.
    void tagsEdited(std::initializer_list<QString> touchedTags);

    // Relays the folder library's signals as this manager's.
    void connectFolders();
    // A folder moved on disk: its processing stops, the windows hear of it and the
    // selection follows it.
    void folderMoved(const QUrl& oldURL, const QUrl& newURL);
    // Clears the folder filter when its folder has left the library.
    void dropVanishedSelection();

public:
    // ---- Transforms, export and deletion (MediaEdits, Exporter) ----
    using ImageTransform = ::ImageTransform;
    using ExportCompletion = std::function<void(int exported, int failed)>;

    // Edits the photo in place (a crop first keeps a backup beside it) and then makes its
    // thumbnail and vector again and emits imageTransformed(). Formats that cannot
    // be written back as they are (camera raw, HEIC, GIF, ...) are refused untouched. Edits
    // of one file run one after another. The future finishes once the file has been written
    // or the edit has failed, before the regeneration; it never needs the GUI thread, but
    // the window should follow it with .then(context, ...) rather than block on file work.
    // Its result is PhotoEditor's outcome for the file. Call on the GUI thread.
    QFuture<PhotoEditor::Outcome> transformImage(const QUrl& url, const ImageTransform& transform);
    // Copies the crop backup back over the photo and deletes it; true when both happened.
    // The result also tells a photo put back whose backup could not be deleted. Then
    // regenerates as after an edit whenever the photo changed. Call on the GUI thread, like
    // transformImage.
    QFuture<RestoreResult> restoreFromBackup(const QUrl& url);
    // Deletes the crop backup; true when none remains. Blocking, any thread.
    bool deleteBackup(const QUrl& url);
    // "__" + file name + ".bak" in the photo's folder; the viewer offers restore while it exists.
    static QUrl backupURL(const QUrl& url);
    // Deletes the cached thumbnail, evicts the memory cache, makes the thumbnail and vector
    // again, stores the vector and emits imageTransformed(). GUI thread.
    void regenerateThumbnailAndVector(const QUrl& url);

    // JPEG and camera-raw files become upright JPEG files at most `maxPixelSize` large at
    // `quality` (held within 0.1...1.0), other files are copied; no file is overwritten.
    // Blocking; calls `completion` on the calling thread before returning (not for an empty
    // list). Changes no state, so callers may run it on a worker to keep the window alive.
    // `progress` is told after each file how many are done (on the calling thread); returning
    // false ends the export before the next file without calling `completion`.
    static void exportImages(const QList<QUrl>& files, const QUrl& folder, int maxPixelSize,
                             double quality, const ExportCompletion& completion,
                             const std::function<bool(int done, int total)>& progress = {});
    // The first URL, starting with `candidate`, at which nothing exists: "<base> (n).<ext>".
    static QUrl uniqueDestinationURL(const QUrl& candidate);

    // Deletes the files for good with their thumbnails, memory-cache entries and store rows,
    // then reloads the listing and the tags and emits imagesDeleted() with the paths
    // actually removed. Returns at once; an empty list does nothing. GUI thread.
    void deleteImages(const QList<QUrl>& urls);

signals:
    void isLoadingChanged();
    // The filter changed; `previous` is the one it replaced.
    void filterChanged(const LibraryFilter& previous);
    void imageURLsChanged();
    void libraryFoldersChanged();
    void favoriteFoldersChanged();
    // A folder was renamed on disk. Sent before the folder lists change, so that views can
    // move what they hold of the old path (a selection) to the new one.
    void folderRenamed(const QUrl& oldURL, const QUrl& newURL);
    void sortCriterionChanged();
    void sortOrderChanged();
    void cacheSizeInMBChanged();
    void allTagsChanged();
    void folderProcessingStatusChanged();
    void folderProcessingProgressChanged();
    void folderProcessingDetailsChanged();

    // MediaEdits' signals: a photo was rewritten or restored and its thumbnail and vector made
    // again; files were deleted for good (after the listing and tag reloads started). Each
    // also goes out as the named notification "ImageTransformed" or "ImagesDeleted".
    void imageTransformed(const QUrl& url);
    void imagesDeleted(const QStringList& paths);

private:
    // Start-up hook, with the folder operations; only with StartUp::RestoreLibrary.
    void restoreLibraryAtStartUp();

    // Root folder paths for readers off the GUI thread.
    QStringList libraryRootPaths() const;

    // ---- Private state ----
    double m_cacheSizeInMB = 0;
    QStringList m_allTags;

    EmbeddingStore* m_store = nullptr;
    // Copied into queued work so that it can tell whether the manager still exists.
    QPointer<OrvManage> m_self;

    // The parts; the QObjects but the pipeline are children of the manager. The pipeline
    // is destroyed first, in the destructor, because its tasks use the requester.
    DisplayImageCache* m_displayCache = nullptr;
    EmbeddingRequester* m_embedding = nullptr;
    FolderLibrary* m_folders = nullptr;
    MediaListing* m_listing = nullptr;
    std::unique_ptr<FolderSync> m_sync;
    MediaEdits* m_edits = nullptr;
    // Shared with the background read of the tag list.
    std::shared_ptr<TagsAndRatings> m_tags;
    std::unique_ptr<FolderPipeline> m_pipeline;
};

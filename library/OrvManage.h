#pragma once

#include "library/Folder.h"
#include "library/FolderProcessingState.h"
#include "library/LibraryFilter.h"
#include "library/MediaTypes.h"
#include "library/SortCriterion.h"
#include "library/TagsAndRatings.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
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

// The library manager: the app-wide model behind every window. It owns the parts that do
// the work and hands them out, the way a view hands out its selection model; callers use
// the part that does the job:
//   listing()      MediaListing: the filter, the sort settings and the listing (imageURLs);
//   folders()      FolderLibrary: roots, favourites and their bookmarks, lookups, rename;
//   pipeline()     FolderPipeline: per-folder thumbnails and vectors, the processing state;
//   displayCache() DisplayImageCache: the viewer's memory cache of full pictures;
//   edits()        MediaEdits: edits, backups and deletion;
//   tags()         TagsAndRatings: tag and rating writes to the store.
// FolderSync (the sync check) and EmbeddingRequester (vectors asked of the windows) work
// only inside; the thumbnail cache, video frames and export stand apart in ThumbnailCache,
// VideoFrames and Exporter.
//
// The manager itself publishes the parts' state as its own properties and keeps the
// operations that span parts: adding and removing a folder, the sync check, tag and rating
// edits with the tag list and the listing, the cache size, and the viewer's current image.
// OrvManage.cpp holds the state and start-up, OrvManageFolders.cpp the folder operations,
// OrvManageMedia.cpp the single-file ones and OrvManageTags.cpp the tag ones.
//
// Threading: every published property lives on the GUI thread and is assigned only there;
// each assignment is announced (also of an equal value) through its NOTIFY signal, but the
// filter is announced only when it really changes. Work off the GUI thread is owned by the
// part that starts it (an orv::OwnedWork, stopped and waited for when the part goes) and
// hands results back through orv::continueOn bound to that part.
//
// Files and folders are file URLs (QUrl::fromLocalFile); the path used as a key anywhere is
// urlPath(url) from library/LibraryPaths.h. Use isPathInside() from that header for every
// "is this file inside that folder" test.
class OrvManage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(LibraryFilter filter READ filter NOTIFY filterChanged)
    Q_PROPERTY(QList<QUrl> imageURLs READ imageURLs NOTIFY imageURLsChanged)
    Q_PROPERTY(QList<Folder> libraryFolders READ libraryFolders NOTIFY libraryFoldersChanged)
    Q_PROPERTY(QList<Folder> favoriteFolders READ favoriteFolders NOTIFY favoriteFoldersChanged)
    Q_PROPERTY(SortCriterion sortCriterion READ sortCriterion NOTIFY sortCriterionChanged)
    Q_PROPERTY(SortOrder sortOrder READ sortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(double cacheSizeInMB READ cacheSizeInMB NOTIFY cacheSizeInMBChanged)
    Q_PROPERTY(QStringList allTags READ allTags NOTIFY allTagsChanged)
    Q_PROPERTY(FolderProcessingStatusMap folderProcessingStatus READ folderProcessingStatus NOTIFY
                   folderProcessingStatusChanged)
    Q_PROPERTY(FolderProcessingProgressMap folderProcessingProgress READ folderProcessingProgress
                   NOTIFY folderProcessingProgressChanged)
    Q_PROPERTY(FolderProcessingDetailsMap folderProcessingDetails READ folderProcessingDetails
                   NOTIFY folderProcessingDetailsChanged)

public:
    using Vector = std::vector<float>;

    // Whether construction restores the previous run's library (bookmarks, favourites, the
    // sync check, the cache count and the tag list). Tests build bare managers.
    enum class StartUp { RestoreLibrary, None };

    struct Options {
        StartUp startUp = StartUp::RestoreLibrary;
        // The store vectors, tags and ratings go to, and that the windows' engines search;
        // null means EmbeddingStore::shared().
        EmbeddingStore* store = nullptr;
    };

    OrvManage();
    explicit OrvManage(Options options, QObject* parent = nullptr);
    ~OrvManage() override; // Cancels every background task and waits for it to stop.

    // ---- Parts (owned by the manager, alive as long as it is) ----
    MediaListing& listing() const { return *m_listing; }
    FolderLibrary& folders() const { return *m_folders; }
    FolderPipeline& pipeline() const { return *m_pipeline; }
    DisplayImageCache& displayCache() const { return *m_displayCache; }
    MediaEdits& edits() const { return *m_edits; }
    TagsAndRatings& tags() const { return *m_tags; }
    // Vectors asked of the windows' engines; each main window registers as a provider.
    EmbeddingRequester& embeddings() const { return *m_embedding; }

    // ---- Published state (GUI thread) ----
    // The listing's: set through listing().
    bool isLoading() const;
    const LibraryFilter& filter() const;
    std::optional<Folder> selectedFolder() const { return filter().selectedFolder(); }
    std::optional<QString> selectedTag() const { return filter().selectedTag(); }
    std::optional<int> selectedRating() const { return filter().selectedRating(); }
    const QList<QUrl>& imageURLs() const;
    SortCriterion sortCriterion() const;
    SortOrder sortOrder() const;
    // The folder library's: set through folders().
    const QList<Folder>& libraryFolders() const;
    const QList<Folder>& favoriteFolders() const;
    // The manager's own: set by updateCacheSize() and refreshAllTags().
    double cacheSizeInMB() const { return m_cacheSizeInMB; }
    const QStringList& allTags() const { return m_allTags; }
    // The pipeline's; their NOTIFY signals follow its every update.
    const FolderProcessingStatusMap& folderProcessingStatus() const;
    const FolderProcessingProgressMap& folderProcessingProgress() const;
    const FolderProcessingDetailsMap& folderProcessingDetails() const;

    // The store this manager reads and writes (EmbeddingStore::shared() unless a test gave
    // another); each window hands it to its engine. Any thread.
    EmbeddingStore& store() const;

    // Fixed after construction; safe from any thread.
    const QSet<QString> supportedImageExtensions;
    const QSet<QString> supportedVideoExtensions;

    // ---- Folders (GUI thread) ----
    // Adds a root with its tree and stores the bookmarks; the first root is selected. The
    // folder is then scanned in the background and processed. A folder already a root
    // (equal URL) is ignored; one inside or around a root becomes a further root.
    void addLibraryFolder(const QUrl& folderURL);
    // Forgets a root or a subfolder: clears it as the filter, cancels its processing, drops
    // its thumbnails and, 1 s later, its store rows, except those of files still in the
    // library through another root. The folder on disk is left alone.
    void removeLibraryFolder(const Folder& folder);

    // ---- Sync check (FolderSync) ----
    // Brings the library in line with the disk: drops roots whose folder is gone (not
    // those that are only offline), the rows and thumbnails of files that are really gone,
    // re-reads the subfolder trees, restarts processing and reloads the listing and tags.
    // The future finishes after the GUI-thread part. GUI thread.
    QFuture<void> checkFolderSyncStatus();
    // Re-reads every root's subfolder tree from the disk and stores the bookmarks.
    void syncAllFolderStructures();

    // ---- Tags and ratings (TagsAndRatings, then the tag list and the listing) ----
    // Reads every tag in the background and publishes allTags; a selected tag that no
    // longer exists is deselected. Any thread.
    void refreshAllTags();
    // These are called on the GUI thread and return at once: the store writes them off it,
    // in the order they were made. Once a write has run, the tag list, the listing and the
    // changed() signal follow on the GUI thread, and then the returned future ends there
    // with what became of the change (the rest happens all the same). A change of a file
    // that is gone by then is refused with that cause; any other change the store did not
    // save also looks into why, as checkStore() does. The future is cancelled when the
    // manager goes first; the change is stored all the same.
    QFuture<ChangeOutcome> addTag(const QString& tag, const QUrl& url);
    QFuture<ChangeOutcome> removeTag(const QString& tag, const QUrl& url);
    QFuture<ChangeOutcome> renameTag(const QString& oldTag, const QString& newTag, const QUrl& url);
    QFuture<ChangeOutcome> deleteTagGlobally(const QString& tag);
    // Stores the rating held within 1...5.
    QFuture<ChangeOutcome> setRating(int rating, const QUrl& url);
    QFuture<ChangeOutcome> clearRating(const QUrl& url);

    // ---- The store's health ----
    // Finds out in the background whether the store is usable; when it is not, announces
    // it once for the session through storeUnavailable(). GUI thread.
    void checkStore();
    // The store's problem, handed out once: the one window that takes it tells the user.
    std::optional<StoreProblem> takeStoreProblemNotice();

    // ---- Thumbnail cache (ThumbnailCache) ----
    // The upright thumbnail of an image or video, from the cache or made and written.
    QFuture<std::optional<QImage>> generateThumbnail(const QUrl& fileUrl);
    // Counts the cache in the background and publishes cacheSizeInMB.
    void updateCacheSize();
    // Removes and recreates the cache root, then counts again (GUI thread).
    void clearCache();

    // ---- The viewer's pictures (VideoFrames, DisplayImageCache) ----
    // A video's 2048-pixel frame, or an image's full upright picture (not cached).
    QFuture<std::optional<QImage>> getPreviewImage(const QUrl& fileUrl);
    // While displayCache().imageForDisplay() has to decode: the picture decoded just large
    // enough for `fitInto` device pixels at fit, cheaper than the full decode; none when the
    // file offers no such decode or the display cache holds the picture already (GUI thread).
    QFuture<std::optional<QImage>> getScreenImage(const QUrl& fileUrl, QSize fitInto);
    // The viewer now shows `fileUrl` of the listing: trims the memory cache and preloads its
    // neighbours (GUI thread).
    void setCurrentImage(const QUrl& fileUrl);

signals:
    // Tags or ratings of files changed in the store; views that show them read them again.
    void changed();
    // The store cannot be used this session; sent once. A window takes the notice.
    void storeUnavailable();

signals:
    void isLoadingChanged();
    // The filter changed; `previous` is the one it replaced.
    void filterChanged(const LibraryFilter& previous);
    void imageURLsChanged();
    void libraryFoldersChanged();
    void favoriteFoldersChanged();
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
    void setCacheSizeInMB(double value);
    void setAllTags(const QStringList& value);

    // Relays the listing's signals as this manager's and acts on what it asks for.
    void connectListing();
    // Processes the files root by root.
    void startProcessingPerRoot(const QList<QUrl>& files);
    // After a tag edit: reads the tag list again and reloads when a touched tag is the filter.
    void tagsEdited(const QStringList& touchedTags);

    // Relays the folder library's signals as this manager's.
    void connectFolders();
    // A folder moved on disk: its processing stops.
    void folderMoved(const QUrl& oldURL);
    // The store rows of a removed folder were deleted.
    void removedFolderPurged();

    // Queues a tag or rating write, then runs `followUp` on the GUI thread once it has run;
    // the future ends after it, with what became of the change.
    QFuture<ChangeOutcome> write(std::function<ChangeOutcome(TagsAndRatings&)> change,
                                 std::function<void()> followUp);
    // After a write the store did not save.
    void editNotSaved();
    // Waits, bounded, for the writes still queued.
    void waitForWrites();

    // ---- Private state ----
    double m_cacheSizeInMB = 0;
    bool m_checkingStore = false;
    bool m_storeProblemAnnounced = false;
    std::optional<StoreProblem> m_storeProblemNotice;
    QStringList m_allTags;

    EmbeddingStore* m_store = nullptr;

    // The parts; the QObjects but the pipeline are children of the manager. The pipeline is
    // destroyed first, in the destructor: its tasks use the requester and the folders.
    DisplayImageCache* m_displayCache = nullptr;
    EmbeddingRequester* m_embedding = nullptr;
    FolderLibrary* m_folders = nullptr;
    MediaListing* m_listing = nullptr;
    std::unique_ptr<FolderSync> m_sync;
    MediaEdits* m_edits = nullptr;
    // Shared with the background read of the tag list.
    std::shared_ptr<TagsAndRatings> m_tags;
    std::unique_ptr<FolderPipeline> m_pipeline;
    // The tag and rating writes queued on the store and not known to have run yet, in the
    // order they were made; the manager's destruction waits for them.
    QList<QFuture<void>> m_writes;
    // The manager's own work (the tag list, the cache size, the thumbnails and video previews
    // it hands out); last, so it ends first.
    orv::OwnedWork m_work;
};

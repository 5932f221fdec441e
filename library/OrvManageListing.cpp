// The listing: filter observers, background listings by tag, rating, folder or nothing,
// and the re-sorts after a sort setting changed.

#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/MediaSorting.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QFileInfo>
#include <QPointer>

namespace {

// Renders an absent selection as "nil" for the observer log lines, so clearing a tag logs "from
// Cats to nil".
QString optionalText(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("nil");
}

// The rating counterpart: an absent rating logs as "nil", and 4 logs as "4".
QString optionalText(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// Hands MediaSorting a callback that reads ratings for a batch of paths from the store. It
// captures only the store pointer, not the manager, so the listing workers can sort off the GUI
// thread.
QList<QUrl> sortWith(EmbeddingStore* store, const QList<QUrl>& urls, SortCriterion criterion,
                     SortOrder order)
{
    return MediaSorting::sortedURLs(urls, criterion, order, [store](const QStringList& paths) {
        return store->getRatings(paths);
    });
}

// Keeps only the scan's file list and turns each path into a file URL. Which folders could not be
// read is not kept.
QList<QUrl> scanFolder(const QString& folderPath, const QSet<QString>& extensions)
{
    QList<QUrl> urls;
    const QStringList files = FolderTree::findMediaFiles(folderPath, extensions).files;
    urls.reserve(files.size());
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file));
    return urls;
}

} // namespace

// What one reload lists, taken on the GUI thread when it starts.
struct OrvManage::ListingRequest {
    // There is no kind for "nothing selected": that branch of loadImages publishes no listing.
    enum class Kind { tag, rating, folder };
    // Copied from m_listingGeneration when the reload starts. publishListing drops the result
    // unless this still matches.
    quint64 generation = 0;
    Kind kind = Kind::folder;
    QString tag;
    int rating = 0;
    QUrl folderURL;
    // The sort is fixed when the reload starts. A sort change during the scan finds m_imageURLs
    // empty, so resortOrReload starts a newer reload, and this one is discarded.
    SortCriterion criterion = SortCriterion::filename;
    SortOrder order = SortOrder::ascending;
};

// ---- Filter observers ----------------------------------------------------------------------

void OrvManage::connectFilterObservers()
{
    // Each selection observer ends in loadImages, so every filter change reloads the listing.
    connect(this, &OrvManage::selectedFolderChanged, this, &OrvManage::selectedFolderDidChange);
    connect(this, &OrvManage::selectedTagAssigned, this, &OrvManage::selectedTagDidChange);
    connect(this, &OrvManage::selectedRatingAssigned, this, &OrvManage::selectedRatingDidChange);
    // Sort changes arrive on a later turn of the event loop, when the new value is in place.
    connect(
        this, &OrvManage::sortCriterionChanged, this, [this] { resortOrReload(); },
        Qt::QueuedConnection);
    // Both sort signals are queued, so resortOrReload reads m_sortCriterion and m_sortOrder after
    // the setter has stored them.
    connect(
        this, &OrvManage::sortOrderChanged, this, [this] { resortOrReload(); },
        Qt::QueuedConnection);
}

// Choosing a folder clears any tag and rating, and each clear reloads through its own observer, so
// one folder change can start up to three reloads. The generation counter lets only the last one
// publish.
void OrvManage::selectedFolderDidChange()
{
    if (m_selectedFolder) {
        // Each assignment runs its own observer, which logs the change and reloads.
        if (m_selectedTag)
            setSelectedTag(std::nullopt);
        if (m_selectedRating)
            setSelectedRating(std::nullopt);
    }
    // Also runs when the folder becomes unset. The reload then falls through to a tag, a rating or
    // the nothing-selected branch.
    loadImages();
}

void OrvManage::selectedTagDidChange(const std::optional<QString>& previous)
{
    orv::logLine(QStringLiteral("🏷️ selectedTag changed from ") + optionalText(previous) +
                 QStringLiteral(" to ") + optionalText(m_selectedTag));
    loadImages();
}

void OrvManage::selectedRatingDidChange(const std::optional<int>& previous)
{
    orv::logLine(QStringLiteral("⭐️ selectedRating changed from ") + optionalText(previous) +
                 QStringLiteral(" to ") + optionalText(m_selectedRating));
    loadImages();
}

// ---- Listing -------------------------------------------------------------------------------

void OrvManage::loadImages()
{
    // Emptying the list first makes the view show nothing while loading. It also makes
    // resortOrReload choose a reload over a re-sort during this time.
    setImageURLs({});
    setIsLoading(true);
    clearAllMemoryCaches();

    ListingRequest request;
    // Bumping the counter makes every listing still in flight stale at once.
    request.generation = ++m_listingGeneration;
    request.criterion = m_sortCriterion;
    request.order = m_sortOrder;
    QPointer<OrvManage> self(this);
    EmbeddingStore* store = &this->store();

    // Tag wins over rating, and rating wins over folder. listingStillWanted checks the same order.
    if (m_selectedTag) {
        request.kind = ListingRequest::Kind::tag;
        request.tag = *m_selectedTag;
        orv::logLine(QStringLiteral("🏷️ Loading images for tag: ") + request.tag);
        // The worker checks the manager once at start. The sorted result goes back to the GUI
        // thread and is checked again there.
        orv::runAsync(orv::Qos::UserInitiated, [self, request, store] {
            if (!self)
                return;
            const QStringList paths = store->fetchPathsByTag(request.tag);
            orv::logLine(QStringLiteral("🏷️ Found %1 paths for tag '%2': ")
                             .arg(QString::number(paths.size()), request.tag) +
                         orv::quotedListText(paths.mid(0, 3)));
            QList<QUrl> urls;
            for (const QString& path : paths) {
                // Stored paths missing on disk are logged and skipped; their rows are left in the
                // store.
                if (QFileInfo::exists(path))
                    urls.append(QUrl::fromLocalFile(path));
                else
                    orv::logLine(QStringLiteral("⚠️ File not found: ") + path);
            }
            orv::logLine(QStringLiteral("🏷️ Valid URLs: ") + QString::number(urls.size()));
            // Sorting needs ratings from the store, so it also runs on the worker rather than the
            // GUI thread.
            const QList<QUrl> sorted = sortWith(store, urls, request.criterion, request.order);
            orv::postToMain([self, request, sorted] {
                if (self)
                    self->publishListing(request, sorted);
            });
        });
        return;
    }
    if (m_selectedRating) {
        request.kind = ListingRequest::Kind::rating;
        request.rating = *m_selectedRating;
        orv::logLine(QStringLiteral("⭐️ Loading images for rating: ") +
                     QString::number(request.rating));
        orv::runAsync(orv::Qos::UserInitiated, [self, request, store] {
            if (!self)
                return;
            QList<QUrl> urls;
            // Unlike the tag branch, missing files are skipped here without a log line.
            for (const QString& path : store->fetchPathsByRating(request.rating))
                if (QFileInfo::exists(path))
                    urls.append(QUrl::fromLocalFile(path));
            const QList<QUrl> sorted = sortWith(store, urls, request.criterion, request.order);
            orv::postToMain([self, request, sorted] {
                if (self)
                    self->publishListing(request, sorted);
            });
        });
        return;
    }
    // A folder listing and the full-library scan both accept image and video extensions.
    const QSet<QString> extensions = supportedImageExtensions | supportedVideoExtensions;
    if (m_selectedFolder) {
        request.kind = ListingRequest::Kind::folder;
        request.folderURL = m_selectedFolder->url;
        orv::runAsync(orv::Qos::UserInitiated, [self, request, extensions, store] {
            if (!self)
                return;
            const QList<QUrl> urls = scanFolder(urlPath(request.folderURL), extensions);
            const QList<QUrl> sorted = sortWith(store, urls, request.criterion, request.order);
            orv::postToMain([self, request, sorted] {
                if (self)
                    self->publishListing(request, sorted);
            });
        });
        return;
    }

    // Nothing selected: the listing stays empty, every root is processed.
    setIsLoading(false);
    // The roots are copied on the GUI thread, so the worker scans a fixed snapshot even if the
    // library changes meanwhile.
    const QList<Folder> roots = m_libraryFolders;
    orv::runAsync(orv::Qos::UserInitiated, [self, roots, extensions] {
        if (!self)
            return;
        QList<QUrl> files;
        for (const Folder& root : roots)
            files.append(scanFolder(root.path(), extensions));
        // Files are grouped by root on the GUI thread, where m_libraryFolders is read.
        orv::postToMain([self, files] {
            if (self)
                self->startProcessingPerRoot(files);
        });
    });
}

bool OrvManage::listingStillWanted(const ListingRequest& request) const
{
    // A newer reload supersedes this one even when its filter looks the same: that reload
    // cleared the listing and will publish its own, fresher result.
    if (request.generation != m_listingGeneration)
        return false;
    // A rating listing is wanted only while no tag is selected. A folder listing is wanted only
    // while neither a tag nor a rating is selected and the same folder URL is still chosen.
    switch (request.kind) {
    case ListingRequest::Kind::tag:
        // The tag comparison is left to TagsAndRatings::isSelected rather than plain equality.
        return TagsAndRatings::isSelected(m_selectedTag, request.tag);
    case ListingRequest::Kind::rating:
        return !m_selectedTag && m_selectedRating == request.rating;
    case ListingRequest::Kind::folder:
        return !m_selectedTag && !m_selectedRating && m_selectedFolder &&
               m_selectedFolder->url == request.folderURL;
    }
    return false;
}

void OrvManage::publishListing(const ListingRequest& request, const QList<QUrl>& sorted)
{
    // A stale or superseded result changes nothing: the list, the loading flag and processing are
    // left alone.
    if (!listingStillWanted(request))
        return;
    if (request.kind == ListingRequest::Kind::tag)
        orv::logLine(QStringLiteral("🏷️ Setting imageURLs with %1 images for tag '%2'")
                         .arg(QString::number(sorted.size()), request.tag));
    setImageURLs(sorted);
    setIsLoading(false);
    // Only folder listings start processing, for the listed files under that folder's path. Tag
    // and rating listings only display.
    if (request.kind == ListingRequest::Kind::folder)
        startBackgroundProcessing(sorted, urlPath(request.folderURL));
}

// Splits the files by library root and starts one processing run per root that holds any of them.
// A file matched by more than one root goes into each run; roots matching nothing start none.
void OrvManage::startProcessingPerRoot(const QList<QUrl>& files)
{
    for (const Folder& root : std::as_const(m_libraryFolders)) {
        QList<QUrl> inside;
        for (const QUrl& file : files)
            if (isInsideFolder(file, root.url))
                inside.append(file);
        if (!inside.isEmpty())
            startBackgroundProcessing(inside, root.path());
    }
}

// Scans synchronously on the calling thread, with image and video extensions.
QList<QUrl> OrvManage::findMediaFiles(const QUrl& folderURL) const
{
    return scanFolder(urlPath(folderURL), supportedImageExtensions | supportedVideoExtensions);
}

// Concatenates each folder's scan in the given order, without removing duplicates.
QList<QUrl> OrvManage::allMediaURLs(const QList<Folder>& folders) const
{
    QList<QUrl> urls;
    for (const Folder& folder : folders)
        urls.append(findMediaFiles(folder.url));
    return urls;
}

// Compares the URLs' local paths, not the URLs themselves.
bool OrvManage::isInsideFolder(const QUrl& fileURL, const QUrl& folderURL)
{
    return isPathInside(urlPath(fileURL), urlPath(folderURL));
}

// ---- Sorting -------------------------------------------------------------------------------

QList<QUrl> OrvManage::sortedURLs(const QList<QUrl>& urls, SortCriterion criterion,
                                  SortOrder order) const
{
    return sortWith(&store(), urls, criterion, order);
}

// A shown list is re-sorted in place. An empty list with some filter selected is reloaded, since a
// reload may be running with the old sort. With nothing selected, nothing happens.
void OrvManage::resortOrReload()
{
    if (!m_imageURLs.isEmpty())
        sortImages();
    else if (m_selectedFolder || m_selectedTag || m_selectedRating)
        loadImages();
}

// Sorts synchronously on the calling thread, reading ratings from the store.
void OrvManage::sortImages()
{
    if (m_imageURLs.isEmpty())
        return;
    setImageURLs(sortedURLs(m_imageURLs, m_sortCriterion, m_sortOrder));
}

void OrvManage::resortImagesIfChanged()
{
    if (m_imageURLs.isEmpty())
        return;
    const QList<QUrl> sorted = sortedURLs(m_imageURLs, m_sortCriterion, m_sortOrder);
    // An unchanged order posts nothing, so the list is not reassigned.
    if (sorted == m_imageURLs)
        return;
    QPointer<OrvManage> self(this);
    // The new order is applied on a later turn of the event loop. The QPointer skips it if the
    // manager is gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, sorted] {
            if (self)
                self->setImageURLs(sorted);
        },
        Qt::QueuedConnection);
}

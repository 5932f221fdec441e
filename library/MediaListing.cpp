/*
 * Keeps the grid's listing for the current filter, building and sorting it on m_work off the GUI
 * thread. loadImages clears the listing, takes a ticket from m_answers and hands a kind-specific
 * lister to listInBackground. listInBackground sorts the result and passes it to publish, which
 * sets imageURLs only if stillWanted agrees and the ticket can still be taken. Re-sorts take
 * tickets from the same m_answers, so only the newest reload or sort publishes. With no filter,
 * the roots are scanned and handed out through rootsScanned, and imageURLs stays empty.
 */
#include "library/MediaListing.h"

#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/MediaSorting.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/FutureWatch.h"
#include "store/EmbeddingStore.h"

#include <QFileInfo>

namespace {

// An absent tag or rating is written as "nil" in the filter log lines.
QString optionalText(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("nil");
}

QString optionalText(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QStringLiteral("nil");
}

// Ratings are read from the store only through the reader handed to MediaSorting, so this blocks
// on the store; the background sorts and sortedURLs call it.
QList<QUrl> sortWith(EmbeddingStore* store, const QList<QUrl>& urls, SortCriterion criterion,
                     SortOrder order)
{
    return MediaSorting::sortedURLs(urls, criterion, order, [store](const QStringList& paths) {
        return store->getRatings(paths);
    });
}

// Wraps FolderTree's files as file URLs in the order it returns them, reserving room for all of
// them first.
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
struct MediaListing::Request {
    // Only the field that matches kind is filled; stillWanted compares that field against the
    // filter at publish time.
    enum class Kind { tag, rating, folder };
    // Comes from m_answers.ask() when the reload starts; publish takes it only if no newer reload
    // or sort has asked since.
    orv::LatestAnswer::Ticket ticket = 0;
    Kind kind = Kind::folder;
    QString tag;
    int rating = 0;
    QUrl folderURL;
    SortCriterion criterion = SortCriterion::filename;
    SortOrder order = SortOrder::ascending;
};

MediaListing::MediaListing(StoreAccess store, QSet<QString> mediaExtensions, RootsSource roots,
                           QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_extensions(std::move(mediaExtensions)),
      m_roots(std::move(roots))
{
    // Sort changes arrive on a later turn of the event loop, when the new value is in place.
    connect(
        this, &MediaListing::sortCriterionChanged, this, [this] { resortOrReload(); },
        Qt::QueuedConnection);
    connect(
        this, &MediaListing::sortOrderChanged, this, [this] { resortOrReload(); },
        Qt::QueuedConnection);
}

// ---- Published state -----------------------------------------------------------------------

void MediaListing::setIsLoading(bool value)
{
    m_isLoading = value;
    emit isLoadingChanged();
}

void MediaListing::setImageURLs(const QList<QUrl>& value)
{
    m_imageURLs = value;
    emit imageURLsChanged();
}

void MediaListing::setSortCriterion(SortCriterion value)
{
    m_sortCriterion = value;
    emit sortCriterionChanged();
}

void MediaListing::setSortOrder(SortOrder value)
{
    m_sortOrder = value;
    emit sortOrderChanged();
}

// ---- The filter ----------------------------------------------------------------------------

void MediaListing::setFilter(const LibraryFilter& filter)
{
    assignFilter(filter, FilterLines::touched);
}

void MediaListing::chooseFilter(const LibraryFilter& filter)
{
    assignFilter(filter, FilterLines::both);
}

void MediaListing::assignFilter(const LibraryFilter& filter, FilterLines lines)
{
    using Kind = LibraryFilter::Kind;
    // The replaced filter is kept so that filterChanged and the log lines can name it.
    const LibraryFilter previous = m_filter;
    m_filter = filter;
    // The windows hear of the change before the lines are logged and the listing reloads.
    if (!(previous == filter))
        emit filterChanged(previous);

    // With FilterLines::both every line is logged; with touched, only a line whose kind the old or
    // new filter has. Example: setFilter from rating 3 to tag "x" logs both lines, but from one
    // folder to another logs none.
    const auto involves = [&](Kind kind) {
        return lines == FilterLines::both || previous.kind() == kind || filter.kind() == kind;
    };
    const auto logTag = [&] {
        orv::logLine(QStringLiteral("🏷️ selectedTag changed from ") +
                     optionalText(previous.selectedTag()) + QStringLiteral(" to ") +
                     optionalText(filter.selectedTag()));
    };
    const auto logRating = [&] {
        orv::logLine(QStringLiteral("⭐️ selectedRating changed from ") +
                     optionalText(previous.selectedRating()) + QStringLiteral(" to ") +
                     optionalText(filter.selectedRating()));
    };
    // Example: chooseFilter with a folder logs the tag line and then the rating line; chooseFilter
    // with a rating logs the rating line first.
    const bool ratingFirst = filter.kind() == Kind::rating;
    if (ratingFirst && involves(Kind::rating))
        logRating();
    if (involves(Kind::tag))
        logTag();
    if (!ratingFirst && involves(Kind::rating))
        logRating();
    // The listing is reloaded even when the filter is equal, which lets a click on the shown
    // filter refresh it.
    loadImages();
}

// ---- Listing -------------------------------------------------------------------------------

void MediaListing::loadImages()
{
    // Views see an empty listing while loading. resortOrReload relies on this: an empty listing
    // under a filter is reloaded, not re-sorted.
    setImageURLs({});
    setIsLoading(true);
    emit reloadStarted();

    Request request;
    // A fresh ticket supersedes any reload or sort still running, so their answers will be
    // dropped.
    request.ticket = m_answers.ask();
    request.criterion = m_sortCriterion;
    request.order = m_sortOrder;
    // The store is resolved here on the GUI thread, so the background listers never call m_store
    // themselves.
    EmbeddingStore* store = &m_store();

    switch (m_filter.kind()) {
    case LibraryFilter::Kind::tag:
        request.kind = Request::Kind::tag;
        // A tag kind is taken to mean that selectedTag holds a value; the same holds for the
        // rating and folder cases below.
        request.tag = *m_filter.selectedTag();
        orv::logLine(QStringLiteral("🏷️ Loading images for tag: ") + request.tag);
        listInBackground(request, [store, tag = request.tag] {
            const QStringList paths = store->fetchPathsByTag(tag);
            // Logs the count and at most the first three paths.
            orv::logLine(QStringLiteral("🏷️ Found %1 paths for tag '%2': ")
                             .arg(QString::number(paths.size()), tag) +
                         orv::quotedListText(paths.mid(0, 3)));
            QList<QUrl> urls;
            for (const QString& path : paths) {
                // Rows whose file has vanished from disk are left out of the listing and logged
                // one by one.
                if (QFileInfo::exists(path))
                    urls.append(QUrl::fromLocalFile(path));
                else
                    orv::logLine(QStringLiteral("⚠️ File not found: ") + path);
            }
            orv::logLine(QStringLiteral("🏷️ Valid URLs: ") + QString::number(urls.size()));
            return urls;
        });
        return;
    case LibraryFilter::Kind::rating:
        request.kind = Request::Kind::rating;
        request.rating = *m_filter.selectedRating();
        orv::logLine(QStringLiteral("⭐️ Loading images for rating: ") +
                     QString::number(request.rating));
        listInBackground(request, [store, rating = request.rating] {
            QList<QUrl> urls;
            // Here missing files are dropped without a log line.
            for (const QString& path : store->fetchPathsByRating(rating))
                if (QFileInfo::exists(path))
                    urls.append(QUrl::fromLocalFile(path));
            return urls;
        });
        return;
    case LibraryFilter::Kind::folder:
        request.kind = Request::Kind::folder;
        request.folderURL = m_filter.selectedFolder()->url;
        // The folder path and the extensions are copied into the work, so it reads no members on
        // the pool.
        listInBackground(request, [folder = urlPath(request.folderURL), ext = m_extensions] {
            return scanFolder(folder, ext);
        });
        return;
    case LibraryFilter::Kind::none:
        break;
    }

    // Nothing selected: the listing stays empty, every root is processed.
    setIsLoading(false);
    QStringList rootPaths;
    for (const Folder& root : m_roots())
        rootPaths.append(root.path());
    scanInBackground(rootPaths, this,
                     [this](const QList<QUrl>& files) { emit rootsScanned(files); });
}

void MediaListing::listInBackground(const Request& request, std::function<QList<QUrl>()> list)
{
    EmbeddingStore* store = &m_store();
    const QFuture<QList<QUrl>> listing =
        m_work.run(orv::Qos::UserInitiated,
                   [request, store, list = std::move(list)](orv::OwnedWork::Stopping stopping) {
                       // A stop requested while listing skips the sort; the empty result goes to
                       // publish, which runs only if this object is still alive.
                       QList<QUrl> urls = list();
                       if (stopping.load())
                           return QList<QUrl>();
                       return sortWith(store, urls, request.criterion, request.order);
                   });
    orv::continueOn(listing, this,
                    [this, request](const QList<QUrl>& sorted) { publish(request, sorted); });
}

void MediaListing::scanInBackground(const QStringList& folderPaths, QObject* context,
                                    FilesHandler then)
{
    const QFuture<QList<QUrl>> scanning =
        m_work.run(orv::Qos::UserInitiated,
                   [folderPaths, ext = m_extensions](orv::OwnedWork::Stopping stopping) {
                       QList<QUrl> files;
                       for (const QString& folder : folderPaths) {
                           // Stopping is checked before each folder, so shutdown waits for at most
                           // one more folder scan.
                           if (stopping.load())
                               return QList<QUrl>();
                           files.append(scanFolder(folder, ext));
                       }
                       return files;
                   });
    // Through this listing first, then the caller: the files reach `then` only while both
    // are alive.
    const QFuture<QList<QUrl>> delivered =
        orv::continueOn(scanning, this, [](const QList<QUrl>& files) { return files; });
    // The second hop is bound to `context`, so `then` never runs for a caller that has gone.
    orv::continueOn(delivered, context, std::move(then));
}

bool MediaListing::stillWanted(const Request& request) const
{
    // A newer reload supersedes this one even when its filter looks the same: that reload
    // cleared the listing and will publish its own, fresher result.
    if (!m_answers.isLatest(request.ticket))
        return false;
    // Beyond the ticket, the filter must still select the same tag, rating or folder; tags are
    // matched through TagsAndRatings::isSelected rather than plain equality.
    switch (request.kind) {
    case Request::Kind::tag:
        return TagsAndRatings::isSelected(m_filter.selectedTag(), request.tag);
    case Request::Kind::rating:
        return m_filter.selectedRating() == request.rating;
    case Request::Kind::folder: {
        const std::optional<Folder> folder = m_filter.selectedFolder();
        return folder && folder->url == request.folderURL;
    }
    }
    // Reached only for a kind value outside the three handled above.
    return false;
}

void MediaListing::publish(const Request& request, const QList<QUrl>& sorted)
{
    // The ticket is taken only when the filter still matches; once taken, the listing is
    // published.
    if (!stillWanted(request) || !m_answers.take(request.ticket))
        return;
    if (request.kind == Request::Kind::tag)
        orv::logLine(QStringLiteral("🏷️ Setting imageURLs with %1 images for tag '%2'")
                         .arg(QString::number(sorted.size()), request.tag));
    setImageURLs(sorted);
    // Only the answer that is published clears the loading state, so a superseded reload leaves it
    // set for the newer one.
    setIsLoading(false);
    // The folder's files are handed on in the same sorted order the grid shows.
    if (request.kind == Request::Kind::folder)
        emit folderListed(sorted, urlPath(request.folderURL));
}

QList<QUrl> MediaListing::findMediaFiles(const QUrl& folderURL) const
{
    // Scans on the calling thread and does no sorting.
    return scanFolder(urlPath(folderURL), m_extensions);
}

// ---- Sorting -------------------------------------------------------------------------------

QList<QUrl> MediaListing::sortedURLs(const QList<QUrl>& urls, SortCriterion criterion,
                                     SortOrder order) const
{
    // Blocking: the store is read on the calling thread.
    return sortWith(&m_store(), urls, criterion, order);
}

void MediaListing::resortOrReload()
{
    // A non-empty listing is re-sorted in place. An empty one under a filter is reloaded, which
    // then sorts with the new settings. With no filter, nothing happens.
    if (!m_imageURLs.isEmpty())
        sortImages();
    else if (!m_filter.isNone())
        loadImages();
}

void MediaListing::sortImages()
{
    resortInBackground(Publish::always);
}

void MediaListing::resortImagesIfChanged()
{
    resortInBackground(Publish::whenChanged);
}

void MediaListing::resortInBackground(Publish publish)
{
    // With nothing listed, no ticket is taken, so a reload that is running is not superseded.
    if (m_imageURLs.isEmpty())
        return;
    // Sorting by rating reads the store, which may be busy for long (a recovery), and the
    // dates are read from the disk: both off the GUI thread.
    const orv::LatestAnswer::Ticket ticket = m_answers.ask();
    EmbeddingStore* store = &m_store();
    const QFuture<QList<QUrl>> sorting =
        m_work.run(orv::Qos::UserInitiated, [store, urls = m_imageURLs, criterion = m_sortCriterion,
                                             order = m_sortOrder](orv::OwnedWork::Stopping) {
            return sortWith(store, urls, criterion, order);
        });
    orv::continueOn(sorting, this, [this, ticket, publish](const QList<QUrl>& sorted) {
        // Dropped when a newer reload or sort asked for a ticket after this one.
        if (!m_answers.take(ticket))
            return;
        // An unchanged order then emits no imageURLsChanged.
        if (publish == Publish::whenChanged && sorted == m_imageURLs)
            return;
        setImageURLs(sorted);
    });
}

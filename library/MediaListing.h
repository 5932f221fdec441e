#pragma once

#include "library/Folder.h"
#include "library/LibraryFilter.h"
#include "library/SortCriterion.h"
#include "platform/OwnedWork.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class EmbeddingStore;

// The listing the grid shows: the filter (a folder, a tag, a rating or none), the sort settings and
// the sorted imageURLs, loaded in the background for the filter that holds. A listing is published
// only when no newer reload started meanwhile and its filter still holds.
//
// Threading: called on the GUI thread, where its state lives; scans, store reads and sorts
// run on the pools as its own work, which it stops and waits for when it goes, and come
// back through orv::continueOn bound to this object. Owned by the library manager, which publishes
// its state as its own properties. It asks the folder library for the roots and tells the manager
// what to process through signals; it reaches into nothing else.
class MediaListing : public QObject {
    Q_OBJECT

public:
    using StoreAccess = std::function<EmbeddingStore&()>;
    using RootsSource = std::function<QList<Folder>()>;
    using FilesHandler = std::function<void(const QList<QUrl>& files)>;

    MediaListing(StoreAccess store, QSet<QString> mediaExtensions, RootsSource roots,
                 QObject* parent = nullptr);

    // Every setter but the filter's announces its assignment, also of an equal value.
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value);
    const QList<QUrl>& imageURLs() const { return m_imageURLs; }
    void setImageURLs(const QList<QUrl>& value);
    SortCriterion sortCriterion() const { return m_sortCriterion; }
    void setSortCriterion(SortCriterion value);
    SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(SortOrder value);

    // ---- The filter ----
    const LibraryFilter& filter() const { return m_filter; }
    std::optional<Folder> selectedFolder() const { return m_filter.selectedFolder(); }
    std::optional<QString> selectedTag() const { return m_filter.selectedTag(); }
    std::optional<int> selectedRating() const { return m_filter.selectedRating(); }
    // Shows `filter`, reloading also when it is unchanged (a click on the filter shown
    // lists it afresh). A tag or a rating it sets or clears is logged as
    // "🏷️ selectedTag changed from <old> to <new>" or
    // "⭐️ selectedRating changed from <old> to <new>" ("nil" for none), also when equal.
    // filterChanged() comes first, and only when the filter really changed.
    void setFilter(const LibraryFilter& filter);
    // A choice among every filter at once, as the sidebar makes it: like setFilter(), but
    // both lines are logged whatever changed, the rating's first when a rating is chosen.
    void chooseFilter(const LibraryFilter& filter);

    // Rebuilds imageURLs for the filter (tag, else rating, else folder, else nothing).
    void loadImages();
    // Media files below the folder in scan order (hidden items skipped). Blocking, any thread.
    QList<QUrl> findMediaFiles(const QUrl& folderURL) const;
    // Scans the folders on a pool and hands their files to `then` on the GUI thread, unless
    // `context` or this listing is gone by then.
    void scanInBackground(const QStringList& folderPaths, QObject* context, FilesHandler then);
    // A sorted copy; ratings are read from the store. Blocking: not on the GUI thread.
    QList<QUrl> sortedURLs(const QList<QUrl>& urls, SortCriterion criterion, SortOrder order) const;
    // After a sort setting changed: re-sorts a listing, or reloads an empty filtered one.
    void resortOrReload();
    // Re-sorts imageURLs in the background and publishes it, changed or not, unless a reload
    // or another sort started meanwhile.
    void sortImages();
    // The same, but publishes only when the order changed.
    void resortImagesIfChanged();

signals:
    void isLoadingChanged();
    void imageURLsChanged();
    void sortCriterionChanged();
    void sortOrderChanged();
    // The filter changed; `previous` is the one it replaced.
    void filterChanged(const LibraryFilter& previous);

    // A reload has cleared the listing.
    void reloadStarted();
    // A folder's listing was published; its files are to be processed.
    void folderListed(const QList<QUrl>& files, const QString& folderPath);
    // Nothing is selected: the files of every root, to be processed root by root.
    void rootsScanned(const QList<QUrl>& files);

private:
    struct Request;
    enum class FilterLines { touched, both };
    void assignFilter(const LibraryFilter& filter, FilterLines lines);
    // Runs `list` on a pool and publishes its sorted result if it is still wanted then.
    void listInBackground(const Request& request, std::function<QList<QUrl>()> list);
    bool stillWanted(const Request& request) const;
    void publish(const Request& request, const QList<QUrl>& sorted);
    enum class Publish { always, whenChanged };
    void resortInBackground(Publish publish);

    StoreAccess m_store;
    const QSet<QString> m_extensions;
    RootsSource m_roots;

    bool m_isLoading = false;
    LibraryFilter m_filter;
    QList<QUrl> m_imageURLs;
    SortCriterion m_sortCriterion = SortCriterion::filename;
    SortOrder m_sortOrder = SortOrder::ascending;
    // Only the newest reload or sort publishes its listing.
    orv::LatestAnswer m_answers;
    // Last, so that it waits for the work before anything the work was given goes.
    orv::OwnedWork m_work;
};

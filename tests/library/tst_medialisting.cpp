/*
 * Exercises a MediaListing on its own through QtTest. Before every test, init() builds a fresh
 * listing that reads the shared embedding store and the m_roots list of this fixture. Each test
 * lays out files in a FolderSandbox and may seed stored tags and ratings. It then sets a filter,
 * sort or listing and waits with QTRY_* until loading ends. Results are read from imageURLs(),
 * spied signals and lines captured by LogCapture. PublishedListings records every non-empty
 * publication, so tests can show that a superseded background result never reaches imageURLs().
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "library/MediaListing.h"
#include "library/MediaTypes.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Gives the file URL form in which the listing reports its entries, so expected values can be
// compared directly with imageURLs().
QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Reduces URLs to bare file names in their original order, so listings can be compared without the
// sandbox's changing directory.
QStringList names(const QList<QUrl>& urls)
{
    QStringList result;
    for (const QUrl& url : urls)
        result << url.fileName();
    return result;
}

// Every non-empty listing published.
class PublishedListings {
public:
    // The lambda is tied to m_context, so the connection ends when this recorder is destroyed,
    // even though the listing lives on.
    explicit PublishedListings(MediaListing& listing)
    {
        QObject::connect(&listing, &MediaListing::imageURLsChanged, &m_context, [this, &listing] {
            // An emptied listing is not recorded; only publications with content count, which is
            // what the stale-listing checks compare.
            if (!listing.imageURLs().isEmpty())
                m_listings.append(listing.imageURLs());
        });
    }
    const QList<QList<QUrl>>& listings() const { return m_listings; }

private:
    // Context object of the connection; destroying it disconnects the lambda that appends to
    // m_listings.
    QObject m_context;
    QList<QList<QUrl>> m_listings;
};

} // namespace

// The listing alone: filters, background loads, the generation rule and sorting, with the
// shared store and the roots it is given.
class tst_MediaListing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void folderListingIsSortedAndPublished();
    void nothingSelectedScansTheRoots();
    void tagListingDropsMissingFiles();
    void ratingListing();
    void staleListingsAreNotPublished();
    void folderListingWhileATagIsSelectedPublishesNothing();
    void selectingAFolderReplacesATag();
    void filterLines_data();
    void filterLines();
    void deletedFolderGivesAnEmptyListing();
    void sortChanges();
    void resortOnlyPublishesChanges();
    void destroyingTheListingEndsItsWork();

private:
    // The listing reads these through the lambda given in init() at the moment it needs them, so
    // tests can add roots after the listing exists.
    QList<Folder> m_roots;
    // Rebuilt before every test, so no filter, listing or pending work carries over from the
    // previous one.
    std::unique_ptr<MediaListing> m_listing;
};

void tst_MediaListing::initTestCase()
{
    // Runs once, before init() creates the first listing on the shared store.
    ensurePrivateHome();
}

void tst_MediaListing::init()
{
    // Cleared first so roots added by the previous test never reach the new listing.
    m_roots.clear();
    // The store is passed as a getter, and the accepted extensions are the union of image and
    // video extensions, which is why clip.MOV is expected in the folder listing.
    m_listing = std::make_unique<MediaListing>(
        []() -> EmbeddingStore& { return EmbeddingStore::shared(); },
        MediaTypes::supportedImageExtensions() | MediaTypes::supportedVideoExtensions(),
        [this] { return m_roots; });
}

void tst_MediaListing::folderListingIsSortedAndPublished()
{
    // Of these five files only three are expected back: the dot-file and the .txt file are left
    // out, while the file in sub/ is found and upper-case extensions match.
    FolderSandbox box;
    box.touch(QStringLiteral("f/IMG_10.jpg"));
    box.touch(QStringLiteral("f/sub/IMG_2.JPG"));
    box.touch(QStringLiteral("f/clip.MOV"));
    box.touch(QStringLiteral("f/.hidden.jpg"));
    box.touch(QStringLiteral("f/readme.txt"));
    QSignalSpy listed(m_listing.get(), &MediaListing::folderListed);
    m_listing->setFilter(
        LibraryFilter::folder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt}));
    // setFilter starts the load at once, and imageURLs stays empty until the background result is
    // published.
    QVERIFY(m_listing->isLoading());
    QVERIFY(m_listing->imageURLs().isEmpty());
    QTRY_VERIFY(!m_listing->isLoading());
    // The order clip.MOV, IMG_2.JPG, IMG_10.jpg shows two rules. 2 sorts before 10, so numbers
    // compare by value. clip sorts before IMG, so case is ignored; in plain character order 'I'
    // would come before 'c'.
    QCOMPARE(names(m_listing->imageURLs()),
             (QStringList{QStringLiteral("clip.MOV"), QStringLiteral("IMG_2.JPG"),
                          QStringLiteral("IMG_10.jpg")}));
    // The published folder listing is handed on for processing.
    QCOMPARE(listed.size(), 1);
    // folderListed carries the published URLs and the folder's local path as its two arguments.
    QCOMPARE(listed.first().at(0).value<QList<QUrl>>(), m_listing->imageURLs());
    QCOMPARE(listed.first().at(1).toString(), box.path(QStringLiteral("f")));
}

void tst_MediaListing::nothingSelectedScansTheRoots()
{
    FolderSandbox box;
    // Two roots, one holding a nested image and a .txt file; only a.jpg and b.jpg should come back
    // from the scan.
    const QString a = box.touch(QStringLiteral("Photos/a.jpg"));
    const QString b = box.touch(QStringLiteral("Photos2/sub/b.jpg"));
    box.touch(QStringLiteral("Photos2/notes.txt"));
    for (const QString& name : {QStringLiteral("Photos"), QStringLiteral("Photos2")})
        m_roots << Folder{urlOf(box.path(name)), std::nullopt};
    QSignalSpy scanned(m_listing.get(), &MediaListing::rootsScanned);
    QSignalSpy listed(m_listing.get(), &MediaListing::folderListed);

    // With no filter, loadImages is expected to leave loading off and imageURLs empty, and to
    // report the roots' files through rootsScanned instead.
    m_listing->loadImages();
    QVERIFY(!m_listing->isLoading());
    QTRY_COMPARE(scanned.size(), 1);
    QList<QUrl> files = scanned.first().first().value<QList<QUrl>>();
    // Sorted here because the order of the scan is not under test.
    std::sort(files.begin(), files.end());
    QCOMPARE(files, (QList<QUrl>{urlOf(a), urlOf(b)}));
    QVERIFY(m_listing->imageURLs().isEmpty());
    // A root scan is not a folder listing, so folderListed must stay silent.
    QCOMPARE(listed.size(), 0);
}

void tst_MediaListing::tagListingDropsMissingFiles()
{
    FolderSandbox box;
    QStringList paths;
    // Five files carry the tag in the store; p2 and p4 are then deleted from disk while their
    // store entries remain.
    for (int i = 1; i <= 5; ++i)
        paths << box.touch(QStringLiteral("t/p%1.jpg").arg(i));
    for (const QString& path : paths)
        seedStoredFile(path, {QStringLiteral("listingtag")}, std::nullopt);
    QFile::remove(paths[1]);
    QFile::remove(paths[3]);

    LogCapture log;
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("listingtag")));
    QTRY_VERIFY(!m_listing->isLoading());
    // Only p1, p3 and p5 survive, yet the log still reports 5 paths found, then one warning per
    // missing file and a count of 3 valid URLs.
    QCOMPARE(names(m_listing->imageURLs()),
             (QStringList{QStringLiteral("p1.jpg"), QStringLiteral("p3.jpg"),
                          QStringLiteral("p5.jpg")}));
    const QStringList lines = log.lines();
    QVERIFY(lines.contains(QStringLiteral("🏷️ selectedTag changed from nil to listingtag")));
    QVERIFY(lines.contains(QStringLiteral("🏷️ Loading images for tag: listingtag")));
    // Only the prefix is checked, because the paths that follow depend on the sandbox and on the
    // store's order.
    const QString found = QStringLiteral("🏷️ Found 5 paths for tag 'listingtag': ");
    QVERIFY(log.containsPrefix(found));
    QVERIFY(lines.contains(QStringLiteral("⚠️ File not found: ") + paths[1]));
    QVERIFY(lines.contains(QStringLiteral("⚠️ File not found: ") + paths[3]));
    QVERIFY(lines.contains(QStringLiteral("🏷️ Valid URLs: 3")));
    QVERIFY(lines.contains(
        QStringLiteral("🏷️ Setting imageURLs with 3 images for tag 'listingtag'")));
}

void tst_MediaListing::ratingListing()
{
    FolderSandbox box;
    const QString kept = box.touch(QStringLiteral("r/kept.jpg"));
    const QString gone = box.touch(QStringLiteral("r/gone.jpg"));
    const QString other = box.touch(QStringLiteral("r/other.jpg"));
    // kept and gone are rated 4 and other is rated 3, so a rating-4 filter must pick exactly one
    // file once gone is removed from disk.
    seedStoredFile(kept, {}, 4);
    seedStoredFile(gone, {}, 4);
    seedStoredFile(other, {}, 3);
    QFile::remove(gone);

    LogCapture log;
    m_listing->setFilter(LibraryFilter::rating(4));
    QTRY_VERIFY(!m_listing->isLoading());
    QCOMPARE(m_listing->imageURLs(), QList<QUrl>{urlOf(kept)});
    QVERIFY(log.contains(QStringLiteral("⭐️ selectedRating changed from nil to 4")));
    QVERIFY(log.contains(QStringLiteral("⭐️ Loading images for rating: 4")));
    // Unlike the tag listing, the rating listing is expected to drop the missing file without
    // logging a not-found warning.
    QVERIFY(!log.containsPrefix(QStringLiteral("⚠️ File not found: ")));
}

void tst_MediaListing::staleListingsAreNotPublished()
{
    FolderSandbox box;
    const QString a = box.touch(QStringLiteral("s/a.jpg"));
    const QString b = box.touch(QStringLiteral("s/b.jpg"));
    seedStoredFile(a, {QStringLiteral("stale-a")}, std::nullopt);
    seedStoredFile(b, {QStringLiteral("stale-b")}, std::nullopt);
    // The recorder is attached before either filter is set, so every publication is seen.
    PublishedListings published(*m_listing);

    // Both listings run at once; the first one's result arrives after the filter moved on.
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("stale-a")));
    // The second tag supersedes the first, and only b's listing may be published, even if a's load
    // finishes later.
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("stale-b")));
    QTRY_VERIFY(!m_listing->isLoading());
    // Lets any late result from the first load arrive before the count is checked, so its absence
    // means something.
    settle();
    QCOMPARE(published.listings(), QList<QList<QUrl>>{QList<QUrl>{urlOf(b)}});

    // A listing of the same filter started earlier is superseded by the newer reload too.
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("stale-a")));
    // loadImages with the same filter still starts a newer load, so the one begun by setFilter is
    // dropped: the count rises by exactly one, to 2.
    m_listing->loadImages();
    QTRY_VERIFY(!m_listing->isLoading());
    settle();
    QCOMPARE(published.listings().size(), 2);
    QCOMPARE(m_listing->imageURLs(), QList<QUrl>{urlOf(a)});
}

void tst_MediaListing::folderListingWhileATagIsSelectedPublishesNothing()
{
    FolderSandbox box;
    box.touch(QStringLiteral("f/a.jpg"));
    m_listing->setFilter(
        LibraryFilter::folder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt}));
    // The tag replaces the folder filter before the folder's result can land. The tag matches
    // nothing, so neither result may be published.
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("no-such-tag-here")));
    // Attached after both calls, so it sees only results that arrive later.
    PublishedListings published(*m_listing);
    QTRY_VERIFY(!m_listing->isLoading());
    settle();
    QVERIFY(published.listings().isEmpty());
    QVERIFY(m_listing->imageURLs().isEmpty());
}

void tst_MediaListing::selectingAFolderReplacesATag()
{
    FolderSandbox box;
    box.touch(QStringLiteral("f/a.jpg"));
    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("sel-tag")));
    // Lets the tag's load run first, so the spies below count only the switch to a folder.
    settle();
    QSignalSpy reloads(m_listing.get(), &MediaListing::reloadStarted);
    QSignalSpy changes(m_listing.get(), &MediaListing::filterChanged);

    m_listing->setFilter(
        LibraryFilter::folder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt}));
    // One reload and one filterChanged for the assignment, and the tag is cleared by selecting a
    // folder.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!m_listing->selectedTag());
    QTRY_VERIFY(!m_listing->isLoading());
    QCOMPARE(names(m_listing->imageURLs()), QStringList{QStringLiteral("a.jpg")});
}

// Which filter lines an assignment logs, in order. Each assignment reloads the listing once
// and announces the filter only when it changed.
void tst_MediaListing::filterLines_data()
{
    QTest::addColumn<LibraryFilter>("previous");
    QTest::addColumn<LibraryFilter>("next");
    QTest::addColumn<bool>("chosen"); // chooseFilter(), as the sidebar assigns
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("changed");

    // The folder need not exist; only the filter value matters to the logged lines.
    const LibraryFilter folder = LibraryFilter::folder(
        Folder{urlOf(QDir::tempPath() + QStringLiteral("/orv-filter-lines-4711")), std::nullopt});
    const LibraryFilter beach = LibraryFilter::tag(QStringLiteral("beach"));
    // An unset value is written as nil, the form in which the expected lines are built.
    const QString tagLine = QStringLiteral("🏷️ selectedTag changed from %1 to %2");
    const QString ratingLine = QStringLiteral("⭐️ selectedRating changed from %1 to %2");

    // A folder over a tag logs only the tag being cleared; no rating line appears because no
    // rating was set before or after.
    QTest::newRow("folder over a tag")
        << beach << folder << false << QStringList{tagLine.arg("beach", "nil")} << true;
    QTest::newRow("folder over a rating") << LibraryFilter::rating(2) << folder << false
                                          << QStringList{ratingLine.arg("2", "nil")} << true;
    // Neither side has a tag or rating, so nothing is logged, yet the filter still counts as
    // changed.
    QTest::newRow("no folder") << folder << LibraryFilter::none() << false << QStringList{} << true;
    // Re-assigning the same tag still logs the line (beach to beach), but filterChanged stays
    // silent.
    QTest::newRow("the same tag again")
        << beach << beach << false << QStringList{tagLine.arg("beach", "beach")} << false;
    // Switching kind logs the new value first and the cleared one second: here the tag line comes
    // before the rating line.
    QTest::newRow("a tag over a rating")
        << LibraryFilter::rating(2) << beach << false
        << QStringList{tagLine.arg("nil", "beach"), ratingLine.arg("2", "nil")} << true;
    QTest::newRow("a rating over a tag")
        << beach << LibraryFilter::rating(3) << false
        << QStringList{ratingLine.arg("nil", "3"), tagLine.arg("beach", "nil")} << true;
    // chooseFilter logs both lines on every call, even when a value stays nil, unlike setFilter.
    QTest::newRow("tag chosen") << folder << beach << true
                                << QStringList{tagLine.arg("nil", "beach"),
                                               ratingLine.arg("nil", "nil")}
                                << true;
    QTest::newRow("rating chosen over a tag")
        << beach << LibraryFilter::rating(3) << true
        << QStringList{ratingLine.arg("nil", "3"), tagLine.arg("beach", "nil")} << true;
    // Even with no change, chooseFilter logs both lines and reloads, while filterChanged does not
    // fire.
    QTest::newRow("the same folder chosen again")
        << folder << folder << true
        << QStringList{tagLine.arg("nil", "nil"), ratingLine.arg("nil", "nil")} << false;
    QTest::newRow("nothing chosen over a rating")
        << LibraryFilter::rating(4) << LibraryFilter::none() << true
        << QStringList{tagLine.arg("nil", "nil"), ratingLine.arg("4", "nil")} << true;
}

void tst_MediaListing::filterLines()
{
    QFETCH(LibraryFilter, previous);
    QFETCH(LibraryFilter, next);
    QFETCH(bool, chosen);
    QFETCH(QStringList, lines);
    QFETCH(bool, changed);

    // The spies and the log start after the previous filter is set, so its own reload and lines
    // are not counted.
    m_listing->setFilter(previous);
    QSignalSpy reloads(m_listing.get(), &MediaListing::reloadStarted);
    QSignalSpy changes(m_listing.get(), &MediaListing::filterChanged);
    LogCapture log;
    if (chosen)
        m_listing->chooseFilter(next);
    else
        m_listing->setFilter(next);

    QCOMPARE(m_listing->filter(), next);
    const QStringList logged = log.lines();
    // Both kinds of line are gathered, then re-read in the log's order, so the test checks how
    // they interleave, not only that they appear.
    QStringList filterLines =
        linesStartingWith(logged, QStringLiteral("🏷️ selectedTag changed"));
    filterLines += linesStartingWith(logged, QStringLiteral("⭐️ selectedRating changed"));
    QStringList inOrder;
    for (const QString& line : logged)
        if (filterLines.contains(line))
            inOrder << line;
    QCOMPARE(inOrder, lines);
    // Every assignment reloads exactly once, whether or not the filter changed.
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(changes.size(), changed ? 1 : 0);
    if (changed)
        QCOMPARE(changes.first().first().value<LibraryFilter>(), previous);
    // Waits until the reload has finished before the row ends.
    QTRY_VERIFY(!m_listing->isLoading());
}

void tst_MediaListing::deletedFolderGivesAnEmptyListing()
{
    // A folder that does not exist is expected to load to an empty listing.
    m_listing->setFilter(LibraryFilter::folder(Folder{
        urlOf(QDir::tempPath() + QStringLiteral("/orv-vanished-folder-4711")), std::nullopt}));
    QTRY_VERIFY(!m_listing->isLoading());
    QVERIFY(m_listing->imageURLs().isEmpty());
}

void tst_MediaListing::sortChanges()
{
    FolderSandbox box;
    const QString a = box.touch(QStringLiteral("s/a.jpg"));
    const QString b = box.touch(QStringLiteral("s/b.jpg"));
    // a is rated 5 and b is rated 1, both under one tag, so rating order differs from name order.
    seedStoredFile(a, {QStringLiteral("sorttag")}, 5);
    seedStoredFile(b, {QStringLiteral("sorttag")}, 1);
    QSignalSpy reloads(m_listing.get(), &MediaListing::reloadStarted);

    // Nothing selected and nothing listed: a sort change does nothing.
    m_listing->setSortCriterion(SortCriterion::rating);
    settle(50);
    QCOMPARE(reloads.size(), 0);

    m_listing->setFilter(LibraryFilter::tag(QStringLiteral("sorttag")));
    QTRY_VERIFY(!m_listing->isLoading());
    // Ascending by rating: b (1) comes before a (5).
    QCOMPARE(names(m_listing->imageURLs()),
             (QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.jpg")}));
    // From here the spy counts only reloads caused by the sort changes.
    reloads.clear();
    QSignalSpy published(m_listing.get(), &MediaListing::imageURLsChanged);
    // With a listing present, a new order re-sorts the same URLs without reloading; descending
    // puts a (5) first.
    m_listing->setSortOrder(SortOrder::descending);
    QTRY_COMPARE(published.size(), 1); // re-sorted in place, on a later turn of the loop
    QCOMPARE(reloads.size(), 0);
    QCOMPARE(names(m_listing->imageURLs()),
             (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

    // An empty listing with a tag selected is loaded again instead.
    m_listing->setImageURLs({});
    m_listing->setSortCriterion(SortCriterion::filename);
    // A tag is still selected but the listing is empty, so the sort change reloads instead of
    // re-sorting.
    QTRY_COMPARE(reloads.size(), 1);
}

void tst_MediaListing::resortOnlyPublishesChanges()
{
    FolderSandbox box;
    const QList<QUrl> ordered{urlOf(box.touch(QStringLiteral("a.jpg"))),
                              urlOf(box.touch(QStringLiteral("b.jpg")))};
    // The listing starts in a, b order, which the current sort leaves as it is.
    m_listing->setImageURLs(ordered);
    QSignalSpy published(m_listing.get(), &MediaListing::imageURLsChanged);
    // The order would not change, so no imageURLsChanged is sent.
    m_listing->resortImagesIfChanged();
    settle(50);
    QCOMPARE(published.size(), 0);
    // sortImages publishes even when the order stays the same.
    m_listing->sortImages();
    QTRY_COMPARE(published.size(), 1);

    // Reversed, so a re-sort must move the entries back to a, b.
    m_listing->setImageURLs({ordered[1], ordered[0]});
    published.clear();
    m_listing->resortImagesIfChanged();
    QCOMPARE(published.size(), 0); // queued
    QTRY_COMPARE(published.size(), 1);
    // Back in a, b order after the queued re-sort.
    QCOMPARE(m_listing->imageURLs(), ordered);
}

// The listing owns its background work: once it is destroyed, that work has ended, so the
// store it read may go right after it, and nothing it started calls back.
void tst_MediaListing::destroyingTheListingEndsItsWork()
{
    QTemporaryDir dir;
    // A store of its own, unlike the shared one in init(), so the test can destroy it while the
    // listing's work could still be running.
    auto store = std::make_unique<EmbeddingStore>(dir.filePath(QStringLiteral("db")));
    FolderSandbox box;
    // 200 tagged files give both the tag load and the scan some work to be doing when the listing
    // is destroyed.
    for (int i = 0; i < 200; ++i) {
        const QString path = box.touch(QStringLiteral("owned/p%1.jpg").arg(i));
        store->upsert(path, std::nullopt, {1.0f, 0.0f}, 2, 1.0);
        store->addTag(path, QStringLiteral("owned"));
    }
    // The getter captures store by reference, so any call through it after store.reset() would
    // reach a destroyed object.
    auto listing = std::make_unique<MediaListing>([&store]() -> EmbeddingStore& { return *store; },
                                                  MediaTypes::supportedImageExtensions(),
                                                  [] { return QList<Folder>{}; });
    QObject context;
    bool scanned = false;
    listing->setFilter(LibraryFilter::tag(QStringLiteral("owned")));
    // The scan's callback is tied to context, which outlives the listing.
    listing->scanInBackground({box.path(QStringLiteral("owned"))}, &context,
                              [&](const QList<QUrl>&) { scanned = true; });
    // The listing goes first, then the store. Its destruction must end the tag load and the scan
    // before the store they read is freed.
    listing.reset();
    store.reset();
    settle(100);
    // The callback never ran, even after the event loop was given time to deliver anything left
    // over.
    QVERIFY(!scanned);
}

QTEST_GUILESS_MAIN(tst_MediaListing)
#include "tst_medialisting.moc"

/*
 * Checks that the library manager processes whatever its listing selects and republishes the
 * listing's state as its own properties and signals. Before each test the stored folders are
 * cleared and a fresh bare manager is built; a private home is set up once for the run. LogCapture
 * collects pipeline log lines, and PipelineLines turns them into the folders begun and starting,
 * which are compared as sorted sets. The signal tests drive the listing directly and count the
 * manager's signals with QSignalSpy.
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/PipelineLines.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Each folder once, sorted: a folder started again is still one folder in processing.
QStringList folders(QStringList list)
{
    list.removeDuplicates();
    list.sort();
    return list;
}

} // namespace

// Registering the callable type lets a lambda be stored in a test data row and read back with
// QFETCH.
Q_DECLARE_METATYPE(std::function<void(OrvManage&)>)

// What the manager does with its listing: processes what it lists and publishes its state.
class tst_Listing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingSelectedKeepsTheListingEmpty();
    void aPublishedFolderListingIsProcessed();
    void everyAssignmentIsAnnounced_data();
    void everyAssignmentIsAnnounced();
    void theFilterIsAnnouncedWhenItChanges();

private:
    // Rebuilt in init for every test, so no listing state or spy connection carries over between
    // tests.
    std::unique_ptr<OrvManage> m_manager;
};

void tst_Listing::initTestCase()
{
    ensurePrivateHome();
}

void tst_Listing::init()
{
    // Clearing the store before building the manager means it starts with no library folders left
    // by an earlier test.
    clearStoredFolders();
    m_manager = bareManager();
}

// With library folders set and no filter chosen, loadImages still begins processing of the roots
// that hold files ("Empty" is not expected among them), yet it publishes no image URLs.
void tst_Listing::nothingSelectedKeepsTheListingEmpty()
{
    FolderSandbox box;
    box.touch(QStringLiteral("Photos/a.jpg"));
    box.touch(QStringLiteral("Photos2/b.jpg"));
    box.mkdir(QStringLiteral("Empty"));
    QList<Folder> roots;
    for (const QString& name :
         {QStringLiteral("Photos"), QStringLiteral("Photos2"), QStringLiteral("Empty")})
        roots << Folder{urlOf(box.path(name)), std::nullopt};
    m_manager->folders().setLibraryFolders(roots);

    LogCapture log;
    m_manager->listing().loadImages();
    // Loading has already ended when loadImages returns, while processing is still checked by
    // polling below.
    QVERIFY(!m_manager->isLoading());
    const QStringList expected{box.path(QStringLiteral("Photos")),
                               box.path(QStringLiteral("Photos2"))};
    // QTRY_COMPARE spins the event loop until the asynchronously begun folders show up in the log.
    QTRY_COMPARE(folders(PipelineLines::foldersBegun(log.lines())), expected);
    // The roots are started together, so every start is announced by now.
    QCOMPARE(folders(PipelineLines::foldersStarting(log.lines())), expected);
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_Listing::aPublishedFolderListingIsProcessed()
{
    FolderSandbox box;
    const QString file = box.touch(QStringLiteral("f/a.jpg"));
    LogCapture log;
    // Setting a folder filter alone triggers listing: the folder's one file is published once
    // loading ends, and that folder is processed.
    m_manager->listing().setFilter(
        LibraryFilter::folder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt}));
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(file)});
    QTRY_COMPARE(folders(PipelineLines::foldersBegun(log.lines())),
                 QStringList{box.path(QStringLiteral("f"))});
}

// The manager publishes the listing's state as its own properties: each assignment, also of
// an equal value, is announced once by the manager's own signal.
void tst_Listing::everyAssignmentIsAnnounced_data()
{
    using Assign = std::function<void(OrvManage&)>;
    // SIGNAL() gives the string form that QSignalSpy's constructor accepts, so one column covers
    // every property.
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<Assign>("assign");
    QTest::newRow("isLoading") << QByteArray(SIGNAL(isLoadingChanged()))
                               << Assign([](OrvManage& m) { m.listing().setIsLoading(false); });
    QTest::newRow("imageURLs") << QByteArray(SIGNAL(imageURLsChanged()))
                               << Assign([](OrvManage& m) { m.listing().setImageURLs({}); });
    QTest::newRow("sortCriterion")
        << QByteArray(SIGNAL(sortCriterionChanged()))
        << Assign([](OrvManage& m) { m.listing().setSortCriterion(SortCriterion::filename); });
    QTest::newRow("sortOrder") << QByteArray(SIGNAL(sortOrderChanged()))
                               << Assign([](OrvManage& m) {
                                      m.listing().setSortOrder(SortOrder::ascending);
                                  });
}

void tst_Listing::everyAssignmentIsAnnounced()
{
    using Assign = std::function<void(OrvManage&)>;
    QFETCH(QByteArray, signal);
    QFETCH(Assign, assign);
    QSignalSpy announced(m_manager.get(), signal.constData());
    // isValid fails if the manager has no signal by that name.
    QVERIFY(announced.isValid());
    assign(*m_manager);
    assign(*m_manager);
    // Two identical assignments give two signals, so the manager forwards every assignment without
    // comparing values.
    QCOMPARE(announced.size(), 2);
}

// The filter is published as the manager's own too, but announced only when it changes,
// with the filter it replaced.
void tst_Listing::theFilterIsAnnouncedWhenItChanges()
{
    // filterChanged carries the filter that was replaced as its first argument.
    QSignalSpy announced(m_manager.get(), &OrvManage::filterChanged);
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("announced")));
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("announced")));
    // Repeating the same tag, by setFilter or by chooseFilter, adds no signal.
    m_manager->listing().chooseFilter(LibraryFilter::tag(QStringLiteral("announced")));
    QCOMPARE(announced.size(), 1);
    // The first announcement carries none(), the filter in place before any choice.
    QCOMPARE(announced.first().first().value<LibraryFilter>(), LibraryFilter::none());
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(QStringLiteral("announced")));

    m_manager->listing().chooseFilter(LibraryFilter::rating(2));
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced.last().first().value<LibraryFilter>(),
             LibraryFilter::tag(QStringLiteral("announced")));
    QCOMPARE(m_manager->filter(), LibraryFilter::rating(2));
    // Choosing a rating clears the tag selection, since a filter holds only one kind.
    QVERIFY(!m_manager->selectedTag());
}

// The GUI-less main provides a QCoreApplication, which the QTRY polling and the queued processing
// need.
QTEST_GUILESS_MAIN(tst_Listing)
#include "tst_listing.moc"

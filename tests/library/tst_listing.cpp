#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

QStringList names(const QList<QUrl>& urls)
{
    QStringList result;
    for (const QUrl& url : urls)
        result << url.fileName();
    return result;
}

// Every non-empty listing the manager publishes.
class PublishedListings {
public:
    explicit PublishedListings(OrvManage& manager)
    {
        QObject::connect(&manager, &OrvManage::imageURLsChanged, &m_context, [this, &manager] {
            if (!manager.imageURLs().isEmpty())
                m_listings.append(manager.imageURLs());
        });
    }
    const QList<QList<QUrl>>& listings() const { return m_listings; }

private:
    QObject m_context;
    QList<QList<QUrl>> m_listings;
};

} // namespace

class tst_Listing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void folderListingIsSortedAndPublished();
    void nothingSelectedKeepsTheListingEmpty();
    void tagListingDropsMissingFiles();
    void ratingListing();
    void staleListingsAreNotPublished();
    void folderListingWhileATagIsSelectedPublishesNothing();
    void selectingAFolderClearsTagAndRating();
    void deletedFolderGivesAnEmptyListing();
    void sortChanges();
    void resortOnlyPublishesChanges();
    void insideMeansBelowTheFolder_data();
    void insideMeansBelowTheFolder();

private:
    std::unique_ptr<OrvManage> m_manager;
};

void tst_Listing::initTestCase()
{
    ensurePrivateHome();
}

void tst_Listing::init()
{
    clearStoredFolders();
    m_manager = bareManager();
}

void tst_Listing::folderListingIsSortedAndPublished()
{
    FolderSandbox box;
    box.touch(QStringLiteral("f/IMG_10.jpg"));
    box.touch(QStringLiteral("f/sub/IMG_2.JPG"));
    box.touch(QStringLiteral("f/clip.MOV"));
    box.touch(QStringLiteral("f/.hidden.jpg"));
    box.touch(QStringLiteral("f/readme.txt"));
    m_manager->setSelectedFolder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt});
    QVERIFY(m_manager->isLoading());
    QVERIFY(m_manager->imageURLs().isEmpty());
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(names(m_manager->imageURLs()),
             (QStringList{QStringLiteral("clip.MOV"), QStringLiteral("IMG_2.JPG"),
                          QStringLiteral("IMG_10.jpg")}));
}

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
    m_manager->setLibraryFolders(roots);

    m_manager->loadImages();
    QVERIFY(!m_manager->isLoading());
    QTRY_COMPARE(m_manager->backgroundTaskFolders().size(), 2);
    QStringList started = m_manager->backgroundTaskFolders();
    started.sort();
    QCOMPARE(started, (QStringList{box.path(QStringLiteral("Photos")),
                                   box.path(QStringLiteral("Photos2"))}));
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_Listing::tagListingDropsMissingFiles()
{
    FolderSandbox box;
    QStringList paths;
    for (int i = 1; i <= 5; ++i)
        paths << box.touch(QStringLiteral("t/p%1.jpg").arg(i));
    for (const QString& path : paths)
        seedStoredFile(path, {QStringLiteral("listingtag")}, std::nullopt);
    QFile::remove(paths[1]);
    QFile::remove(paths[3]);

    LogCapture log;
    m_manager->setSelectedTag(QStringLiteral("listingtag"));
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(names(m_manager->imageURLs()),
             (QStringList{QStringLiteral("p1.jpg"), QStringLiteral("p3.jpg"),
                          QStringLiteral("p5.jpg")}));
    const QStringList lines = log.lines();
    QVERIFY(lines.contains(QStringLiteral("🏷️ selectedTag changed from nil to listingtag")));
    QVERIFY(lines.contains(QStringLiteral("🏷️ Loading images for tag: listingtag")));
    const QString found = QStringLiteral("🏷️ Found 5 paths for tag 'listingtag': ");
    QVERIFY(log.containsPrefix(found));
    QVERIFY(lines.contains(QStringLiteral("⚠️ File not found: ") + paths[1]));
    QVERIFY(lines.contains(QStringLiteral("⚠️ File not found: ") + paths[3]));
    QVERIFY(lines.contains(QStringLiteral("🏷️ Valid URLs: 3")));
    QVERIFY(lines.contains(
        QStringLiteral("🏷️ Setting imageURLs with 3 images for tag 'listingtag'")));
}

void tst_Listing::ratingListing()
{
    FolderSandbox box;
    const QString kept = box.touch(QStringLiteral("r/kept.jpg"));
    const QString gone = box.touch(QStringLiteral("r/gone.jpg"));
    const QString other = box.touch(QStringLiteral("r/other.jpg"));
    seedStoredFile(kept, {}, 4);
    seedStoredFile(gone, {}, 4);
    seedStoredFile(other, {}, 3);
    QFile::remove(gone);

    LogCapture log;
    m_manager->setSelectedRating(4);
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(kept)});
    QVERIFY(log.contains(QStringLiteral("⭐️ selectedRating changed from nil to 4")));
    QVERIFY(log.contains(QStringLiteral("⭐️ Loading images for rating: 4")));
    QVERIFY(!log.containsPrefix(QStringLiteral("⚠️ File not found: ")));
}

void tst_Listing::staleListingsAreNotPublished()
{
    FolderSandbox box;
    const QString a = box.touch(QStringLiteral("s/a.jpg"));
    const QString b = box.touch(QStringLiteral("s/b.jpg"));
    seedStoredFile(a, {QStringLiteral("stale-a")}, std::nullopt);
    seedStoredFile(b, {QStringLiteral("stale-b")}, std::nullopt);
    PublishedListings published(*m_manager);

    // Both listings run at once; the first one's result arrives after the filter moved on.
    m_manager->setSelectedTag(QStringLiteral("stale-a"));
    m_manager->setSelectedTag(QStringLiteral("stale-b"));
    QTRY_VERIFY(!m_manager->isLoading());
    settle();
    QCOMPARE(published.listings(), QList<QList<QUrl>>{QList<QUrl>{urlOf(b)}});

    // A listing of the same filter started earlier is superseded by the newer reload too.
    m_manager->setSelectedTag(QStringLiteral("stale-a"));
    m_manager->loadImages();
    QTRY_VERIFY(!m_manager->isLoading());
    settle();
    QCOMPARE(published.listings().size(), 2);
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(a)});
}

void tst_Listing::folderListingWhileATagIsSelectedPublishesNothing()
{
    FolderSandbox box;
    box.touch(QStringLiteral("f/a.jpg"));
    m_manager->setSelectedFolder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt});
    m_manager->setSelectedTag(QStringLiteral("no-such-tag-here"));
    PublishedListings published(*m_manager);
    QTRY_VERIFY(!m_manager->isLoading());
    settle();
    QVERIFY(published.listings().isEmpty());
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_Listing::selectingAFolderClearsTagAndRating()
{
    FolderSandbox box;
    box.touch(QStringLiteral("f/a.jpg"));
    m_manager->setSelectedTag(QStringLiteral("sel-tag"));
    m_manager->setSelectedRating(2);
    settle();
    ReloadCounter reloads(*m_manager);
    LogCapture log;

    m_manager->setSelectedFolder(Folder{urlOf(box.path(QStringLiteral("f"))), std::nullopt});
    QCOMPARE(reloads.count(), 3);
    QVERIFY(!m_manager->selectedTag());
    QVERIFY(!m_manager->selectedRating());
    const QStringList lines = log.lines();
    const qsizetype tagLine =
        lines.indexOf(QStringLiteral("🏷️ selectedTag changed from sel-tag to nil"));
    const qsizetype ratingLine =
        lines.indexOf(QStringLiteral("⭐️ selectedRating changed from 2 to nil"));
    QVERIFY(tagLine >= 0 && ratingLine > tagLine);
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(names(m_manager->imageURLs()), QStringList{QStringLiteral("a.jpg")});

    // Deselecting the folder leaves a tag alone and reloads.
    m_manager->setSelectedTag(QStringLiteral("sel-tag"));
    reloads.reset();
    m_manager->setSelectedFolder(std::nullopt);
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(QStringLiteral("sel-tag")));
}

void tst_Listing::deletedFolderGivesAnEmptyListing()
{
    m_manager->setSelectedFolder(Folder{
        urlOf(QDir::tempPath() + QStringLiteral("/orv-vanished-folder-4711")), std::nullopt});
    QTRY_VERIFY(!m_manager->isLoading());
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_Listing::sortChanges()
{
    FolderSandbox box;
    const QString a = box.touch(QStringLiteral("s/a.jpg"));
    const QString b = box.touch(QStringLiteral("s/b.jpg"));
    seedStoredFile(a, {QStringLiteral("sorttag")}, 5);
    seedStoredFile(b, {QStringLiteral("sorttag")}, 1);
    ReloadCounter reloads(*m_manager);

    // Nothing selected and nothing listed: a sort change does nothing.
    m_manager->setSortCriterion(SortCriterion::rating);
    settle(50);
    QCOMPARE(reloads.count(), 0);

    m_manager->setSelectedTag(QStringLiteral("sorttag"));
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(names(m_manager->imageURLs()),
             (QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.jpg")}));
    reloads.reset();
    QSignalSpy published(m_manager.get(), &OrvManage::imageURLsChanged);
    m_manager->setSortOrder(SortOrder::descending);
    QTRY_COMPARE(published.size(), 1); // re-sorted in place, on a later turn of the loop
    QCOMPARE(reloads.count(), 0);
    QCOMPARE(names(m_manager->imageURLs()),
             (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

    // An empty listing with a tag selected is loaded again instead.
    m_manager->setImageURLs({});
    m_manager->setSortCriterion(SortCriterion::filename);
    QTRY_COMPARE(reloads.count(), 1);
}

void tst_Listing::resortOnlyPublishesChanges()
{
    FolderSandbox box;
    const QList<QUrl> ordered{urlOf(box.touch(QStringLiteral("a.jpg"))),
                              urlOf(box.touch(QStringLiteral("b.jpg")))};
    m_manager->setImageURLs(ordered);
    QSignalSpy published(m_manager.get(), &OrvManage::imageURLsChanged);
    m_manager->resortImagesIfChanged();
    settle(50);
    QCOMPARE(published.size(), 0);
    m_manager->sortImages();
    QCOMPARE(published.size(), 1);

    m_manager->setImageURLs({ordered[1], ordered[0]});
    published.clear();
    m_manager->resortImagesIfChanged();
    QCOMPARE(published.size(), 0); // queued
    QTRY_COMPARE(published.size(), 1);
    QCOMPARE(m_manager->imageURLs(), ordered);
}

void tst_Listing::insideMeansBelowTheFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("inside");
    QTest::newRow("below") << "/x/Photos/a.jpg"
                           << "/x/Photos" << true;
    QTest::newRow("deeper") << "/x/Photos/2024/a.jpg"
                            << "/x/Photos" << true;
    QTest::newRow("the folder itself") << "/x/Photos"
                                       << "/x/Photos" << true;
    QTest::newRow("sibling with the same start") << "/x/Photos2/a.jpg"
                                                 << "/x/Photos" << false;
    QTest::newRow("trailing slash") << "/x/Photos/a.jpg"
                                    << "/x/Photos/" << true;
}

void tst_Listing::insideMeansBelowTheFolder()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    QCOMPARE(OrvManage::isInsideFolder(urlOf(file), urlOf(folder)), inside);
}

QTEST_GUILESS_MAIN(tst_Listing)
#include "tst_listing.moc"

/*
 * Tests SidebarModel, the tree of four sections (favourites, library, ratings, tags) that the
 * sidebar builds over an OrvManage and an EmbeddingStore of its own. init() makes a sandbox of
 * folders with two tagged, rated photos, adds two library roots and one favourite, then waits for
 * the tag rows and for both roots' runs to complete, so every test starts from the same settled
 * tree. Rows are reached by slash-separated row paths through at(). Data-driven tests compare
 * roles at those paths, check that a progress update emits dataChanged only for the rows it
 * concerns, and run QAbstractItemModelTester over structural changes. The last test keeps the
 * store busy on another thread while models are built and destroyed.
 */
#include "app/sidebar/SidebarModel.h"
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "store/EmbeddingStore.h"

#include <QAbstractItemModelTester>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>
#include <thread>

namespace {

using State = FolderProcessingState;

// Pseudo-roles of the table: the row's count of children and whether it can be selected.
constexpr int childCountRole = -1;
// Both values are negative, below every Qt role, so rows() can tell them apart from real roles and
// answer them with rowCount() and the item flags instead of data().
constexpr int selectableRole = -2;

} // namespace

// Every test gets a fresh sandbox, store, manager and model from init(); they are held in
// unique_ptrs so that init() and cleanup() can build and destroy them in a fixed order for each
// test.
class tst_SidebarModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void rows_data();
    void rows();
    void progressIsOneChangePerRow_data();
    void progressIsOneChangePerRow();
    void rootCompletionRedrawsTheFoldersInside();
    void changesKeepTheModelConsistent();
    void countsDoNotWaitForABusyStore();

private:
    // The row at a path of row numbers such as "1/0/2": section, root, subfolder...
    QModelIndex at(const QString& rows) const;
    // Builds the folder ID for a sandbox-relative path with Folder::id(), so that findFolderByID()
    // can look the folder up.
    QString url(const QString& relative) const
    {
        return Folder{QUrl::fromLocalFile(m_sandbox->path(relative)), std::nullopt}.id();
    }

    std::unique_ptr<FolderSandbox> m_sandbox;
    std::unique_ptr<QTemporaryDir> m_storeFolder;
    std::unique_ptr<EmbeddingStore> m_store;
    std::unique_ptr<OrvManage> m_manager;
    // Built from *m_manager, so it must be destroyed before the manager is, as cleanup() does.
    std::unique_ptr<SidebarModel> m_model;
};

// Runs once before all tests; cleanup() clears the stored folders again after each test.
void tst_SidebarModel::initTestCase()
{
    ensurePrivateHome();
    clearStoredFolders();
}

void tst_SidebarModel::init()
{
    m_sandbox = std::make_unique<FolderSandbox>();
    QVERIFY(m_sandbox->isValid());
    // photos gets the subfolders 2023 and 2024, 2023 holds Autumn and summer, and 2024 holds trip;
    // rows_data() relies on this layout.
    for (const char* folder :
         {"photos/2024/trip", "photos/2023/summer", "photos/2023/Autumn", "plain"})
        m_sandbox->mkdir(QLatin1String(folder));
    // a.jpg gets the tags cat and dog and 3 stars, b.jpg the tag cat and 5 stars: cat counts 2,
    // dog 1, ratings 3 and 5 one each, the other ratings 0.
    const QString a = m_sandbox->touch(QStringLiteral("plain/a.jpg"));
    const QString b = m_sandbox->touch(QStringLiteral("plain/b.jpg"));
    // A store of its own, so that counts start at zero.
    m_storeFolder = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<EmbeddingStore>(m_storeFolder->path());
    m_store->addTag(a, QStringLiteral("cat"));
    m_store->addTag(a, QStringLiteral("dog"));
    m_store->addTag(b, QStringLiteral("cat"));
    m_store->setRating(a, 3);
    m_store->setRating(b, 5);
    m_manager = bareManager(m_store.get());
    // The model exists before the roots are added, so the rows of both roots come from its
    // handling of the manager's changes.
    m_model = std::make_unique<SidebarModel>(*m_manager);
    // photos is added first and plain second, which puts photos at row 1/0 and plain at 1/1.
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("photos"))));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("plain"))));
    // photos/2024 becomes the single favourite: row 0/0, and the star on its library row 1/0/1.
    m_manager->folders().addToFavorites(
        *m_manager->folders().findFolderByID(url(QStringLiteral("photos/2024"))));
    storeTagsAndRefresh(*m_manager, {QStringLiteral("cat"), QStringLiteral("dog")});
    // The tag rows come with the counts read for them.
    QTRY_COMPARE(m_model->rowCount(m_model->sectionIndex(SidebarModel::Section::tags)), 2);
    // The runs of the new roots are over before a test records states of its own.
    QTRY_COMPARE(m_manager->pipeline().processingState(m_sandbox->path("plain")), State::completed);
    // Both roots are awaited, so no test sees a late state change from these runs.
    QTRY_COMPARE(m_manager->pipeline().processingState(m_sandbox->path("photos")),
                 State::completed);
}

void tst_SidebarModel::cleanup()
{
    // Destroys in the reverse order of creation: the model before the manager it reads, the
    // manager before the store it uses, and the store before its folder.
    m_model.reset();
    m_manager.reset();
    m_store.reset();
    m_storeFolder.reset();
    m_sandbox.reset();
    // Leaves no library folders stored for the next init().
    clearStoredFolders();
}

// Starts at the invisible root and takes each segment as a row number in column 0 under the index
// found so far: "1/0/2" is index(2, 0, index(0, 0, index(1, 0))).
QModelIndex tst_SidebarModel::at(const QString& rows) const
{
    QModelIndex index;
    for (const QString& row : rows.split(QLatin1Char('/')))
        index = m_model->index(row.toInt(), 0, index);
    return index;
}

// A tag's key carries its own prefix, so a tag named like a rating or like a folder row still gets
// a key of its own, and one folder has different keys as favourite and as library row.
void tst_SidebarModel::entries_data()
{
    QTest::addColumn<SidebarEntry>("entry");
    QTest::addColumn<SidebarEntry>("other");
    QTest::addColumn<bool>("same");
    QTest::addColumn<QString>("key");

    using Type = SidebarEntry::FolderType;
    const QString dated = QStringLiteral("file:///x/2023-05");
    QTest::newRow("one folder row")
        << SidebarEntry::forFolder(Type::library, dated)
        << SidebarEntry::forFolder(Type::library, dated) << true << "library-file:///x/2023-05";
    // The same folder as a favourite and as a library row are unequal, so the folder type is part
    // of an entry's identity.
    QTest::newRow("a folder's favourite and library rows")
        << SidebarEntry::forFolder(Type::favorite, dated)
        << SidebarEntry::forFolder(Type::library, dated) << false << "favorite-file:///x/2023-05";
    QTest::newRow("one rating") << SidebarEntry::forRating(3) << SidebarEntry::forRating(3) << true
                                << "rating-3";
    QTest::newRow("a tag named like a rating")
        << SidebarEntry::forTag(QStringLiteral("rating-3")) << SidebarEntry::forRating(3) << false
        << "tag-rating-3";
    QTest::newRow("a tag named like a folder row")
        << SidebarEntry::forTag(QStringLiteral("library-") + dated)
        << SidebarEntry::forFolder(Type::library, dated) << false
        << "tag-library-file:///x/2023-05";
}

// The last check ties the two: two entries share a key exactly when they are equal.
void tst_SidebarModel::entries()
{
    QFETCH(SidebarEntry, entry);
    QFETCH(SidebarEntry, other);
    QFETCH(bool, same);
    QFETCH(QString, key);

    QCOMPARE(entry == other, same);
    QCOMPARE(entry.key(), key);
    // The key names one row: the expansion remembered under it belongs to that row alone.
    QCOMPARE(entry.key() == other.key(), same);
}

// Each row gives a row path for at(), a role (or a pseudo-role), and the expected value, compared
// as text.
void tst_SidebarModel::rows_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected"); // "@" in a text stands for the sandbox's URL

    const int display = Qt::DisplayRole;
    const int key = SidebarModel::entryRole;
    QTest::newRow("favourites title") << "0" << display << QVariant("Favorites");
    QTest::newRow("library title") << "1" << display << QVariant("照片库");
    QTest::newRow("ratings title") << "2" << display << QVariant("Ratings");
    QTest::newRow("tags title") << "3" << display << QVariant("Tags");
    QTest::newRow("titles are no entries") << "1" << selectableRole << QVariant(false);
    // The favourites section holds only photos/2024, and a favourite row lists no subfolders even
    // though 2024 holds trip.
    QTest::newRow("favourites") << "0" << childCountRole << QVariant(1);
    QTest::newRow("favourite without subfolders") << "0/0" << childCountRole << QVariant(0);
    QTest::newRow("favourite name") << "0/0" << display << QVariant("2024");
    QTest::newRow("favourite entry") << "0/0" << key << QVariant("favorite-@/photos/2024");
    QTest::newRow("roots in library order") << "1/1" << display << QVariant("plain");
    QTest::newRow("root without subfolders") << "1/1" << childCountRole << QVariant(0);
    // photos lists 2023 and 2024; 2023 comes first, at 1/0/0.
    QTest::newRow("subfolders") << "1/0" << childCountRole << QVariant(2);
    QTest::newRow("subfolders by name") << "1/0/0" << display << QVariant("2023");
    QTest::newRow("nested by name, case aside") << "1/0/0/0" << display << QVariant("Autumn");
    QTest::newRow("nested entry") << "1/0/0/1" << key << QVariant("library-@/photos/2023/summer");
    QTest::newRow("folder rows are entries") << "1/0/0/1" << selectableRole << QVariant(true);
    // 1/0/1 is photos/2024, the folder that is also a favourite.
    QTest::newRow("star on the library row of a favourite")
        << "1/0/1" << int(SidebarModel::favoriteRole) << QVariant(true);
    QTest::newRow("no star elsewhere")
        << "1/0/0" << int(SidebarModel::favoriteRole) << QVariant(false);
    QTest::newRow("completed root")
        << "1/1" << int(SidebarModel::processingStateRole) << QVariant(int(State::completed));
    // Rating rows run from one star at 2/0 to five at 2/4, so 2/2 is three stars; only b.jpg has 5
    // stars, hence a count of 1, and no photo has one star.
    QTest::newRow("five ratings") << "2" << childCountRole << QVariant(5);
    QTest::newRow("rating stars") << "2/2" << display << QVariant("★★★");
    QTest::newRow("rating entry") << "2/4" << key << QVariant("rating-5");
    QTest::newRow("rating count") << "2/4" << int(SidebarModel::countRole) << QVariant(1);
    QTest::newRow("rating without items") << "2/0" << int(SidebarModel::countRole) << QVariant(0);
    // cat is row 0 and dog row 1; the title of cat carries its count of 2.
    QTest::newRow("tags in order") << "3/1" << key << QVariant("tag-dog");
    QTest::newRow("tag title with count") << "3/0" << display << QVariant("cat(2)");
    QTest::newRow("tag count") << "3/1" << int(SidebarModel::countRole) << QVariant(1);
}

void tst_SidebarModel::rows()
{
    QFETCH(QString, row);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    const QModelIndex index = at(row);
    QVERIFY2(index.isValid(), qPrintable(row));
    QVariant actual;
    // The pseudo-roles are answered by rowCount() and the Qt::ItemIsSelectable flag, since data()
    // does not know them.
    if (role == childCountRole)
        actual = m_model->rowCount(index);
    else if (role == selectableRole)
        actual = index.flags().testFlag(Qt::ItemIsSelectable);
    else if (role == SidebarModel::entryRole)
        actual = index.data(role).value<SidebarEntry>().key();
    else
        actual = index.data(role);
    // Only strings hold "@": "favorite-@/photos/2024" becomes the encoded file URL of the sandbox
    // root followed by "/photos/2024". Numbers and booleans compare through toString(), e.g. "1"
    // or "true".
    if (expected.typeId() == QMetaType::QString)
        expected = expected.toString().replace(
            QLatin1Char('@'), QUrl::fromLocalFile(m_sandbox->root()).toString(QUrl::FullyEncoded));
    QCOMPARE(actual.toString(), expected.toString());
    // The model's parent() must agree with the parent the index reports.
    QCOMPARE(m_model->parent(index), index.parent());
}

void tst_SidebarModel::progressIsOneChangePerRow_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("nested folder") << "photos/2023/summer" << QStringList{"1/0/0/1"};
    // photos/2024 appears both as favourite 0/0 and as library row 1/0/1, so one progress update
    // must change both rows; a folder outside the library changes none.
    QTest::newRow("favourite in a tree: both rows") << "photos/2024" << QStringList{"0/0", "1/0/1"};
    QTest::newRow("folder outside the library") << "elsewhere" << QStringList{};
}

void tst_SidebarModel::progressIsOneChangePerRow()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, rows);

    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(m_model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(m_model.get(), &QAbstractItemModel::layoutChanged);
    // Progress 0.5 with the details text "1/2", read back through detailsRole below.
    m_manager->pipeline().setProcessing(m_sandbox->path(folder), State::thumbnails, 0.5,
                                        QStringLiteral("1/2"));
    // The manager reporting the progress does not mean that the model's update has been delivered,
    // so processEvents() runs once more before counting.
    QTRY_COMPARE(m_manager->folderProcessingProgress().value(m_sandbox->path(folder)), 0.5);
    QCoreApplication::processEvents();

    // Exactly one dataChanged for each expected row, with no extra ones.
    QCOMPARE(changed.count(), rows.size());
    for (const QString& path : rows) {
        const QModelIndex row = at(path);
        // Looks for a change whose first and last index are both this row, i.e. a single-row
        // change.
        const auto change = std::find_if(changed.cbegin(), changed.cend(), [&](const auto& c) {
            return c[0].toModelIndex() == row && c[1].toModelIndex() == row;
        });
        QVERIFY2(change != changed.cend(), qPrintable(path));
        QVERIFY((*change)[2].template value<QList<int>>().contains(SidebarModel::progressRole));
        QCOMPARE(row.data(SidebarModel::progressRole).toDouble(), 0.5);
        QCOMPARE(row.data(SidebarModel::processingStateRole).toInt(), int(State::thumbnails));
        QCOMPARE(row.data(SidebarModel::detailsRole).toString(), QStringLiteral("1/2"));
    }
    // A progress update must not insert, remove, reset or relayout rows.
    QCOMPARE(inserted.count() + removed.count() + reset.count() + layout.count(), 0);
}

void tst_SidebarModel::rootCompletionRedrawsTheFoldersInside()
{
    // A completed subfolder shows its check mark only while its root is not completed too.
    const QString summer = m_sandbox->path(QStringLiteral("photos/2023/summer"));
    // The root is busy (vectors) while summer is completed, so summer shows its own check mark.
    m_manager->pipeline().setProcessing(m_sandbox->path("photos"), State::vectors, 0.5, QString());
    m_manager->pipeline().setProcessing(summer, State::completed, 1.0, QString());
    QTRY_COMPARE(at("1/0/0/1").data(SidebarModel::processingStateRole).toInt(),
                 int(State::completed));

    // The spy starts after the setup, so it records only the changes caused by the root's
    // completion.
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    m_manager->pipeline().setProcessing(m_sandbox->path("photos"), State::completed, 1.0,
                                        QString());
    QTRY_COMPARE(at("1/0").data(SidebarModel::processingStateRole).toInt(), int(State::completed));
    // Once the root is completed, summer reports idle.
    QCOMPARE(at("1/0/0/1").data(SidebarModel::processingStateRole).toInt(), int(State::idle));
    // True when any recorded change lies under the same parent as index and spans its row.
    const auto covers = [&](const QModelIndex& index) {
        for (const QList<QVariant>& change : changed) {
            const QModelIndex first = change[0].toModelIndex();
            const QModelIndex last = change[1].toModelIndex();
            if (first.parent() == index.parent() && first.row() <= index.row() &&
                index.row() <= last.row())
                return true;
        }
        return false;
    };
    QVERIFY(covers(at("1/0/0/1")));
    // The favourite photos/2024 lies inside the completed root, so its row is redrawn too; plain,
    // another root, is not.
    QVERIFY(covers(at("0/0")));
    QVERIFY(!covers(at("1/1")));
}

void tst_SidebarModel::changesKeepTheModelConsistent()
{
    // The tester checks the model after every signal it emits during the changes below.
    QAbstractItemModelTester tester(m_model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_sandbox->mkdir(QStringLiteral("photos/2023/Beach"));
    m_manager->syncAllFolderStructures();
    // Beach joins Autumn and summer under 2023 once the structures are synced.
    QCOMPARE(m_model->rowCount(at("1/0/0")), 3);
    QList<Folder> roots = m_manager->libraryFolders();
    std::reverse(roots.begin(), roots.end());
    m_manager->folders().setLibraryFolders(roots);
    // Reversing the roots puts plain first.
    QCOMPARE(at("1/0").data().toString(), QStringLiteral("plain"));
    m_manager->folders().removeFromFavorites(
        *m_manager->folders().findFolderByID(url(QStringLiteral("photos/2024"))));
    // Removing the only favourite empties its section.
    QCOMPARE(m_model->rowCount(at("0")), 0);
    storeTagsAndRefresh(*m_manager, QStringList{});
    // With no tags the section shows a single "No tags" row that cannot be selected; QTRY is used
    // because the tags come back asynchronously.
    QTRY_COMPARE(at("3/0").data().toString(), QStringLiteral("No tags"));
    QVERIFY(!at("3/0").flags().testFlag(Qt::ItemIsSelectable));
    // After the reversal, index 1 is photos, which leaves plain as the single root.
    m_manager->removeLibraryFolder(m_manager->libraryFolders().at(1));
    QCOMPARE(m_model->rowCount(at("1")), 1);
}

void tst_SidebarModel::countsDoNotWaitForABusyStore()
{
    // The store is busy, as while it restores a large library, when a window builds its
    // sidebar: the rows are there at once, the counts and the tags come when the store answers.
    QSemaphore entered;
    QSemaphore release;
    // The callback of readAllVectors keeps the store inside its read: it signals entered, then
    // waits up to 10 s for release.
    std::thread holder([&] {
        m_store->readAllVectors([&](const VectorBlock&) {
            entered.release();
            (void)release.tryAcquire(1, 10000);
        });
    });
    // From here on the store is busy.
    entered.acquire();

    SidebarModel model(*m_manager);
    QAbstractItemModelTester tester(&model);
    const QModelIndex ratings = model.sectionIndex(SidebarModel::Section::ratings);
    const QModelIndex tags = model.sectionIndex(SidebarModel::Section::tags);
    // The five rating rows exist at once, but their counts are still invalid, and the tag section
    // is empty until the store answers.
    QCOMPARE(model.rowCount(ratings), 5);
    QVERIFY(!model.index(2, 0, ratings).data(SidebarModel::countRole).isValid());
    QCOMPARE(model.rowCount(tags), 0);
    {
        // A sidebar that goes while its read waits: it waits for the store, and nothing it
        // read reaches it afterwards.
        auto leaving = std::make_unique<SidebarModel>(*m_manager);
        // The release has to come from another thread, because the main thread stays in
        // leaving.reset() for as long as the store is busy.
        std::thread releaser([&] {
            QThread::msleep(50);
            release.release();
        });
        leaving.reset();
        releaser.join();
    }
    // The holder returns once its callback has received the release.
    holder.join();

    // QTRY because the counts arrive through the event loop: ratings 3 and 5 count one photo each,
    // rating 1 none, and the tags arrive with their counts in their titles.
    QTRY_COMPARE(model.index(2, 0, ratings).data(SidebarModel::countRole), QVariant(1));
    QCOMPARE(model.index(4, 0, ratings).data(SidebarModel::countRole), QVariant(1));
    QCOMPARE(model.index(0, 0, ratings).data(SidebarModel::countRole), QVariant(0));
    QCOMPARE(model.rowCount(tags), 2);
    QCOMPARE(model.index(0, 0, tags).data().toString(), QStringLiteral("cat(2)"));
    QCOMPARE(model.index(1, 0, tags).data().toString(), QStringLiteral("dog(1)"));
}

QTEST_MAIN(tst_SidebarModel)
#include "tst_sidebarmodel.moc"

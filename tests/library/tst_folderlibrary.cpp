/*
 * Checks FolderLibrary on its own, built over the shared EmbeddingStore with no manager, so
 * nothing is processed or selected. initTestCase runs once and init runs before every test, so
 * each test starts with no stored folders. Each test builds real folders in a FolderSandbox and
 * drives the library through its public calls. It then compares the library's in-memory lists with
 * the bookmark lists it stored and with the files left on disk. Rename and removal tests also
 * check the log, the folderMoved and libraryFoldersChanged signals, and stored file data seeded
 * through fixture helpers.
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "library/FolderLibrary.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Folder identities in these tests are the fully encoded form of such file URLs, as
// selectionStrings shows.
QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A folder library on the shared store, without a manager: nothing is processed or selected.
std::unique_ptr<FolderLibrary> bareLibrary()
{
    // The library gets its store through this callback rather than holding a fixed reference; here
    // the callback always returns EmbeddingStore::shared().
    return std::make_unique<FolderLibrary>(
        []() -> EmbeddingStore& { return EmbeddingStore::shared(); });
}

} // namespace

// The folder library alone: roots and their bookmarks, favourites, lookups, removal with
// the data still in the library, and rename.
class tst_FolderLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addingRoots();
    void rootPathsForOtherThreads();
    // QtTest runs each _data slot before the slot of the same name and calls that slot once for
    // each row the data slot adds.
    void pathInLibrary_data();
    void pathInLibrary();
    void selectionStrings();
    void favourites();

    void removalKeepsDataStillInTheLibrary();
    void removingARootKeepsTheDataOfARootInsideIt();
    void removingAFolderNotInTheLibrary();

    void renameRefusesUnsafeNames_data();
    void renameRefusesUnsafeNames();
    void renameNeverReplacesAFolder();
    void renameAnnouncesTheMoveBeforeTheListsChange();
    void renamedFavoritesFollowTheirFolder();
};

void tst_FolderLibrary::initTestCase()
{
    ensurePrivateHome();
}

void tst_FolderLibrary::init()
{
    // Runs before every test, so bookmarks stored by one test cannot show up in the next test's
    // stored-list comparisons.
    clearStoredFolders();
}

void tst_FolderLibrary::addingRoots()
{
    FolderSandbox box;
    const QString first = box.mkdir(QStringLiteral("first/sub"));
    const QString second = box.mkdir(QStringLiteral("second"));
    auto library = bareLibrary();
    QSignalSpy announced(library.get(), &FolderLibrary::libraryFoldersChanged);

    // Adding a root returns its tree with children read from disk; for "first" that is the single
    // subfolder first/sub.
    const std::optional<Folder> tree = library->addRoot(urlOf(box.path(QStringLiteral("first"))));
    QVERIFY(tree);
    QCOMPARE(childPaths(*tree), QStringList{first});
    QCOMPARE(library->libraryFolders(), QList<Folder>{*tree});
    // A second add of the same root yields no tree, and the spy shows that only the first add
    // announced a change.
    QVERIFY(!library->addRoot(urlOf(box.path(QStringLiteral("first")))));
    QCOMPARE(announced.size(), 1);

    // A subfolder of a root becomes a further root.
    QVERIFY(library->addRoot(urlOf(second)));
    QVERIFY(library->addRoot(urlOf(first)));
    // Roots keep the order they were added in, nested or not: first, then second, then first/sub
    // as a root of its own.
    QCOMPARE(rootPaths(*library), (QStringList{box.path(QStringLiteral("first")), second, first}));
    QCOMPARE(storedBookmarkPaths("libraryFolders"), rootPaths(*library));
}

void tst_FolderLibrary::rootPathsForOtherThreads()
{
    FolderSandbox box;
    const QString photos = box.mkdir(QStringLiteral("Photos"));
    auto library = bareLibrary();
    library->addRoot(urlOf(photos));
    // Read on a worker, as the pipeline does.
    const auto inLibrary = [&](const QString& path) {
        // QtConcurrent::run executes the lookup on a pool thread and result() blocks until it
        // returns; capturing library by reference works only because result() returns before
        // inLibrary does.
        return QtConcurrent::run([&library, path] { return library->isPathInLibrary(path); })
            .result();
    };
    QVERIFY(inLibrary(photos + QStringLiteral("/a.jpg")));
    // Photos2 starts with the same text as Photos but is not inside it, so a match has to end at a
    // path separator.
    QVERIFY(!inLibrary(box.path(QStringLiteral("Photos2/a.jpg"))));
    // An empty list removes every root, both for the lookup on the worker and for
    // libraryRootPaths.
    library->setLibraryFolders({});
    QVERIFY(!inLibrary(photos + QStringLiteral("/a.jpg")));
    QCOMPARE(library->libraryRootPaths(), QStringList{});
}

void tst_FolderLibrary::pathInLibrary_data()
{
    QTest::addColumn<QStringList>("roots");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inLibrary");
    QTest::newRow("no roots") << QStringList{} << "/x/Photos/a.jpg" << false;
    QTest::newRow("inside") << QStringList{"/x/Photos"} << "/x/Photos/2024/a.jpg" << true;
    QTest::newRow("sibling") << QStringList{"/x/Photos"} << "/x/Photos2/a.jpg" << false;
    // A path inside any root counts, not only one inside the first root listed.
    QTest::newRow("second root") << QStringList{"/y", "/x/Photos2"} << "/x/Photos2/a.jpg" << true;
}
void tst_FolderLibrary::pathInLibrary()
{
    QFETCH(QStringList, roots);
    QFETCH(QString, path);
    QFETCH(bool, inLibrary);
    QList<Folder> folders;
    for (const QString& root : roots)
        folders << Folder{urlOf(root), std::nullopt};
    auto library = bareLibrary();
    library->setLibraryFolders(folders);
    QCOMPARE(library->isPathInLibrary(path), inLibrary);
}

void tst_FolderLibrary::selectionStrings()
{
    FolderSandbox box;
    const QString dated = box.mkdir(QStringLiteral("root/2023-05"));
    const QString plain = box.mkdir(QStringLiteral("favourite"));
    auto library = bareLibrary();
    library->addRoot(urlOf(box.path(QStringLiteral("root"))));
    library->addToFavorites(Folder{urlOf(plain), std::nullopt});
    const QString datedId = urlOf(dated).toString(QUrl::FullyEncoded);

    // A selection string is a prefix, a hyphen and the identity. Both prefixes find the dated
    // child of a root, even though it is not a favourite. The identity itself contains the hyphen
    // in 2023-05, so it must not be split there.
    QCOMPARE(library->folderForSelection(QStringLiteral("library-") + datedId)->path(), dated);
    QCOMPARE(library->folderForSelection(QStringLiteral("favorite-") + datedId)->path(), dated);
    // No "-" at all: the whole text is the identity (the sandbox path has none).
    const QString plainId = urlOf(plain).toString(QUrl::FullyEncoded);
    // Guards the assumption the next check relies on: with no hyphen anywhere, the whole text is
    // taken as the identity.
    QVERIFY(!plainId.contains(QLatin1Char('-')));
    QCOMPARE(library->folderForSelection(plainId)->path(), plain);
    // Both an absent selection and an identity the library does not know give no folder.
    QVERIFY(!library->folderForSelection(std::nullopt));
    QVERIFY(!library->folderForSelection(QStringLiteral("library-file:///nowhere")));

    // A folder that is both a root's node and a favourite is found as the library's node.
    const std::optional<Folder> rootNode = library->findFolderByID(
        urlOf(box.path(QStringLiteral("root"))).toString(QUrl::FullyEncoded));
    library->addToFavorites(Folder{rootNode->url, std::nullopt});
    // Children being present shows that the root's node, read with its children, is returned
    // rather than the childless favourite entry.
    QCOMPARE(library->findFolderByID(rootNode->id())->children.has_value(), true);
}

void tst_FolderLibrary::favourites()
{
    FolderSandbox box;
    const Folder a{urlOf(box.mkdir(QStringLiteral("a"))), std::nullopt};
    const Folder b{urlOf(box.mkdir(QStringLiteral("b"))), std::nullopt};
    auto library = bareLibrary();
    library->addToFavorites(a);
    library->addToFavorites(a);
    // Adding the same favourite twice keeps a single entry, and the list is stored straight away.
    QCOMPARE(library->favoriteFolders().size(), 1);
    QCOMPARE(storedBookmarkPaths("favoriteFolders"), QStringList{a.path()});

    clearStoredFolders();
    library->removeFromFavorites(b); // not a favourite: the list is still stored again
    QVERIFY(hasStoredKey("favoriteFolders"));
    QCOMPARE(library->favoriteFolders().size(), 1);
    library->removeFromFavorites(a);
    QVERIFY(library->favoriteFolders().isEmpty());
    // After the last favourite is removed, the stored list reads back empty.
    QCOMPARE(storedBookmarkPaths("favoriteFolders"), QStringList{});
}

void tst_FolderLibrary::removalKeepsDataStillInTheLibrary()
{
    // A subfolder of a root and a root nested in another root: their files are still
    // listed through the outer root, so their vectors, tags, ratings and thumbnails stay.
    FolderSandbox box;
    const QString outer = box.path(QStringLiteral("outer"));
    const QString inner = box.path(QStringLiteral("outer/inner"));
    const QString subFile = box.touch(QStringLiteral("outer/sub/b.jpg"));
    const QString innerFile = box.touch(QStringLiteral("outer/inner/c.jpg"));
    auto library = bareLibrary();
    library->addRoot(urlOf(outer));
    library->addRoot(urlOf(inner));
    seedStoredFile(subFile, {QStringLiteral("sky")}, 5);
    seedStoredFile(innerFile, {QStringLiteral("tree")}, 3);
    const QString subThumb = seedThumbnail(subFile), innerThumb = seedThumbnail(innerFile);

    // findFolderByURL is static and searches the tree it is given, so it also finds outer/sub,
    // which is a child node and not a root.
    const std::optional<Folder> sub = FolderLibrary::findFolderByURL(
        urlOf(box.path(QStringLiteral("outer/sub"))), library->libraryFolders());
    // Removing a child node takes it out of its root's children, as the childPaths check below
    // shows; the roots list itself is unchanged.
    library->removeFolder(*sub);
    // Index 1 is the inner root, the second root added.
    library->removeFolder(library->libraryFolders().at(1));
    QCOMPARE(rootPaths(*library), QStringList{outer});
    QCOMPARE(childPaths(library->libraryFolders().first()), QStringList{inner});
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{outer});
    // A fixed wait, so that any cleanup the removals started has had time to run before the stored
    // data is checked.
    QTest::qWait(1700);
    QCOMPARE(storedFile(subFile), (StoredFile{true, {QStringLiteral("sky")}, 5}));
    QCOMPARE(storedFile(innerFile), (StoredFile{true, {QStringLiteral("tree")}, 3}));
    QVERIFY(QFileInfo::exists(subThumb));
    QVERIFY(QFileInfo::exists(innerThumb));
}

void tst_FolderLibrary::removingARootKeepsTheDataOfARootInsideIt()
{
    FolderSandbox box;
    const QString outer = box.path(QStringLiteral("outer"));
    const QString inner = box.path(QStringLiteral("outer/inner"));
    const QString outerFile = box.touch(QStringLiteral("outer/a.jpg"));
    const QString innerFile = box.touch(QStringLiteral("outer/inner/c.jpg"));
    auto library = bareLibrary();
    library->addRoot(urlOf(outer));
    library->addRoot(urlOf(inner));
    seedStoredFile(outerFile, {QStringLiteral("x")}, 1);
    seedStoredFile(innerFile, {QStringLiteral("y")}, 2);
    const QString outerThumb = seedThumbnail(outerFile), innerThumb = seedThumbnail(innerFile);

    // Index 0 is the outer root, added first.
    library->removeFolder(library->libraryFolders().at(0));
    QCOMPARE(rootPaths(*library), QStringList{inner});
    // The outer file's thumbnail is already gone on return, but its stored row is cleared later,
    // so the next compare retries for up to 3 s until it reads an empty StoredFile.
    QVERIFY(!QFileInfo::exists(outerThumb));
    // inner is still a root, so files under it keep their thumbnail and stored row.
    QVERIFY(QFileInfo::exists(innerThumb));
    QTRY_COMPARE_WITH_TIMEOUT(storedFile(outerFile), StoredFile{}, 3000);
    QCOMPARE(storedFile(innerFile), (StoredFile{true, {QStringLiteral("y")}, 2}));
}

void tst_FolderLibrary::removingAFolderNotInTheLibrary()
{
    FolderSandbox box;
    const QString root = box.mkdir(QStringLiteral("root"));
    const QString stray = box.mkdir(QStringLiteral("stray"));
    auto library = bareLibrary();
    library->addRoot(urlOf(root));
    QSignalSpy announced(library.get(), &FolderLibrary::libraryFoldersChanged);

    // False tells the manager that its selection needs no check.
    QVERIFY(!library->removeFolder(Folder{urlOf(stray), std::nullopt}));
    // A folder the library never had triggers no signal and leaves the roots unchanged.
    QCOMPARE(announced.size(), 0);
    QCOMPARE(rootPaths(*library), QStringList{root});
}

void tst_FolderLibrary::renameAnnouncesTheMoveBeforeTheListsChange()
{
    FolderSandbox box;
    box.mkdir(QStringLiteral("old/inner"));
    auto library = bareLibrary();
    library->addRoot(urlOf(box.path(QStringLiteral("old"))));
    QStringList rootsWhenMoved;
    QList<QUrl> moves;
    connect(library.get(), &FolderLibrary::folderMoved, this,
            [&](const QUrl& from, const QUrl& to) {
                moves << from << to;
                // With both objects on this thread the slot runs during emission, so this records
                // the roots as they were when the move was announced.
                rootsWhenMoved = rootPaths(*library);
            });

    // answerOf reads the result of renameFolder; true means the folder was renamed.
    QCOMPARE(
        answerOf(library->renameFolder(library->libraryFolders().first(), QStringLiteral("new"))),
        std::optional(true));
    QCOMPARE(moves, (QList<QUrl>{urlOf(box.path(QStringLiteral("old"))),
                                 urlOf(box.path(QStringLiteral("new")))}));
    // At the moment the move was announced, the root still had its old path.
    QCOMPARE(rootsWhenMoved, QStringList{box.path(QStringLiteral("old"))});
    QCOMPARE(rootPaths(*library), QStringList{box.path(QStringLiteral("new"))});
    // The renamed root's children are read again under the new path.
    QCOMPARE(childPaths(library->libraryFolders().first()),
             QStringList{box.path(QStringLiteral("new/inner"))});
}

void tst_FolderLibrary::renameRefusesUnsafeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("slash") << QStringLiteral("../escaped");
    QTest::newRow("nested slash") << QStringLiteral("a/b");
    // Built by joining strings so that the NUL character sits inside the name.
    QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
}

void tst_FolderLibrary::renameRefusesUnsafeNames()
{
    QFETCH(QString, name);
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("parent/root"));
    box.touch(QStringLiteral("parent/root/a.jpg"));
    auto library = bareLibrary();
    library->addRoot(urlOf(root));
    LogCapture log;

    // Each unsafe name is refused with false and an error line in the log, and the folder and its
    // file stay in place.
    QCOMPARE(answerOf(library->renameFolder(library->libraryFolders().first(), name)),
             std::optional(false));
    QVERIFY(log.containsPrefix(QStringLiteral("Error renaming folder: ")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/a.jpg")));
    // Nothing appears beside root in parent or beside parent in the sandbox root, so "../escaped"
    // created no folder outside root's parent.
    QCOMPARE(
        QDir(box.path(QStringLiteral("parent"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("root")});
    QCOMPARE(QDir(box.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("parent")});
    QCOMPARE(rootPaths(*library), QStringList{root});
}

void tst_FolderLibrary::renameNeverReplacesAFolder()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.touch(QStringLiteral("root/a.jpg"));
    const QString taken = box.touch(QStringLiteral("taken/keep.jpg"));
    box.mkdir(QStringLiteral("emptytaken"));
    auto library = bareLibrary();
    library->addRoot(urlOf(root));
    LogCapture log;

    // An occupied folder and an empty existing folder both block the rename; neither one is
    // replaced.
    for (const QString& name : {QStringLiteral("taken"), QStringLiteral("emptytaken")}) {
        QCOMPARE(answerOf(library->renameFolder(library->libraryFolders().first(), name)),
                 std::optional(false));
        QVERIFY(log.containsPrefix(QStringLiteral("Error renaming folder: ")));
    }
    // The file in the folder that was already there survives both refused renames.
    QVERIFY(QFileInfo::exists(taken));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/a.jpg")));
    QCOMPARE(rootPaths(*library), QStringList{root});
}

void tst_FolderLibrary::renamedFavoritesFollowTheirFolder()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.mkdir(QStringLiteral("root/old/inner"));
    box.mkdir(QStringLiteral("elsewhere"));
    {
        // The library lives only inside this block, so the final check reads what was saved rather
        // than only what was in memory.
        auto library = bareLibrary();
        library->addRoot(urlOf(root));
        const std::optional<Folder> old = FolderLibrary::findFolderByURL(
            urlOf(box.path(QStringLiteral("root/old"))), library->libraryFolders());
        const std::optional<Folder> inner = FolderLibrary::findFolderByURL(
            urlOf(box.path(QStringLiteral("root/old/inner"))), library->libraryFolders());
        // The favourite is inside the folder that is renamed next, so its path has to follow the
        // move.
        library->addToFavorites(*inner);
        library->addToFavorites(Folder{urlOf(box.path(QStringLiteral("elsewhere"))), std::nullopt});
        QCOMPARE(answerOf(library->renameFolder(*old, QStringLiteral("new"))), std::optional(true));
        // The favourite from inside the renamed folder now points under root/new; the elsewhere
        // entry stays at index 1.
        QCOMPARE(library->favoriteFolders().at(0).path(),
                 box.path(QStringLiteral("root/new/inner")));
        // A later change is still saved.
        library->removeFromFavorites(library->favoriteFolders().at(1));
        settle();
    }
    // Only the moved favourite is stored, under its new path, because elsewhere was removed after
    // the rename.
    QCOMPARE(storedBookmarkPaths("favoriteFolders"),
             QStringList{box.path(QStringLiteral("root/new/inner"))});
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so queued signals and waits have an event loop
// without a GUI; the moc include is needed because the Q_OBJECT test class is declared in this
// .cpp.
QTEST_GUILESS_MAIN(tst_FolderLibrary)
#include "tst_folderlibrary.moc"

/*
 * Checks how the folder manager keeps library roots and favourites: adding them, removing them,
 * renaming them, and restoring them at a restart from stored bookmarks, including when a folder
 * has vanished or a volume is absent. Each test builds folders in a FolderSandbox and drives a
 * manager from bareManager. A later OrvManage built directly restores what the earlier manager
 * stored, the way a program start would. Because init clears the stored folders before every slot,
 * the only thing passed from the first manager to the restarted one is the stored bookmark lists,
 * which storedBookmarkPaths reads back. Log lines are checked through LogCapture.
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"

#include <QtTest>

namespace {

// Turns a sandbox path into a file URL, the form that addLibraryFolder, findFolderByURL and Folder
// take throughout these tests.
QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace

// QtTest runs each private slot as a test, calling init before every one and initTestCase once
// before all of them.
class tst_Folders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addingFolders();
    void folderWithoutMediaCompletesAtOnce();
    void bookmarksAndFavouritesSurviveARestart();
    void firstStartRestoresNothing();
    void emptyStoredLibraryStillRestoresFavourites();
    void favouritesOnAnAbsentDriveAreKept();
    void namesWithLineBreaksSurviveARestart();

    void removingTheSelectedRoot();
    void removingAFolderNotInTheLibraryKeepsTheSelection();

    void renameOfARootKeepsTagsRatingsAndVectors();
    void renameOfASubfolderRebuildsItsNode();
};

void tst_Folders::initTestCase()
{
    ensurePrivateHome();
}

// With no stored folders at the start of each test, a plain OrvManage restores only what that test
// stored; firstStartRestoresNothing depends on this.
void tst_Folders::init()
{
    clearStoredFolders();
}

void tst_Folders::addingFolders()
{
    FolderSandbox box;
    // mkdir returns the path of the deepest folder it made, so first is first/sub, not the root
    // added below.
    const QString first = box.mkdir(QStringLiteral("first/sub"));
    const QString second = box.mkdir(QStringLiteral("second"));
    auto manager = bareManager();
    // The store prints its open from its own queue, whenever that runs: done before counting.
    EmbeddingStore::shared().waitForStartCheckForTesting();
    // Capture starts only after the store's check, so any line counted below comes from
    // addLibraryFolder.
    LogCapture log;

    // The first root added also becomes the selected folder, and its node lists one level of
    // children.
    manager->addLibraryFolder(urlOf(box.path(QStringLiteral("first"))));
    QCOMPARE(rootPaths(*manager), QStringList{box.path(QStringLiteral("first"))});
    QVERIFY(manager->selectedFolder());
    QCOMPARE(manager->selectedFolder()->path(), box.path(QStringLiteral("first")));
    QCOMPARE(childPaths(manager->libraryFolders().first()), QStringList{first});

    const int linesBefore = log.lines().size();
    // Adding the same root again is a no-op: one root, and no new log line.
    manager->addLibraryFolder(urlOf(box.path(QStringLiteral("first"))));
    QCOMPARE(manager->libraryFolders().size(), 1);
    QCOMPARE(log.lines().size(), linesBefore); // a second add prints nothing

    // A second root leaves the selection; a subfolder of a root becomes a further root.
    manager->addLibraryFolder(urlOf(second));
    manager->addLibraryFolder(urlOf(first));
    // Roots keep the order they were added in, and the nested path first/sub appears as a root of
    // its own next to its parent.
    QCOMPARE(rootPaths(*manager), (QStringList{box.path(QStringLiteral("first")), second, first}));
    QCOMPARE(manager->selectedFolder()->path(), box.path(QStringLiteral("first")));
    // The stored bookmarks mirror the roots in the same order.
    QCOMPARE(storedBookmarkPaths("libraryFolders"), rootPaths(*manager));
}

void tst_Folders::folderWithoutMediaCompletesAtOnce()
{
    FolderSandbox box;
    // The folder holds only a text file, so there is no media to process.
    const QString empty = box.mkdir(QStringLiteral("empty"));
    box.touch(QStringLiteral("empty/notes.txt"));
    auto manager = bareManager();
    manager->addLibraryFolder(urlOf(empty));
    // The status is set asynchronously, so QTRY polls until it reads completed; progress is then
    // exactly 1.0 with the completion text.
    QTRY_COMPARE(manager->folderProcessingStatus().value(empty), FolderProcessingState::completed);
    QCOMPARE(manager->folderProcessingProgress().value(empty), 1.0);
    QCOMPARE(manager->folderProcessingDetails().value(empty), QStringLiteral("处理完成"));
}

void tst_Folders::bookmarksAndFavouritesSurviveARestart()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    const QString inside = box.mkdir(QStringLiteral("root/inside/deeper"));
    const QString outside = box.mkdir(QStringLiteral("outside/child"));
    const QString gone = box.mkdir(QStringLiteral("gone"));
    {
        auto manager = bareManager();
        manager->addLibraryFolder(urlOf(root));
        manager->addLibraryFolder(urlOf(gone));
        // The favourite is taken from the library tree, so after the restart it is expected to
        // come back as the library's node with its subtree.
        const std::optional<Folder> insideNode = FolderLibrary::findFolderByURL(
            urlOf(box.path(QStringLiteral("root/inside"))), manager->libraryFolders());
        QVERIFY(insideNode);
        manager->folders().addToFavorites(*insideNode);
        manager->folders().addToFavorites(
            Folder{urlOf(box.path(QStringLiteral("outside"))), std::nullopt});
        settle();
    }
    // Deleting gone after its bookmark was stored makes that bookmark fail to resolve at the
    // restart.
    QVERIFY(QDir(gone).removeRecursively());

    LogCapture log;
    OrvManage manager; // restores like a program start
    // Restoring does not finish inside the constructor, so the roots are polled; only root is left
    // because gone's bookmark is skipped with a log line.
    QTRY_COMPARE(rootPaths(manager), QStringList{root});
    QVERIFY(log.containsPrefix(QStringLiteral("Could not resolve bookmark, skipping. Error: ")));
    QCOMPARE(childPaths(manager.libraryFolders().first()),
             QStringList{box.path(QStringLiteral("root/inside"))});

    // Favourites come back in the order they were added: the inside node first, then outside.
    QTRY_COMPARE(manager.favoriteFolders().size(), 2);
    const Folder favInside = manager.favoriteFolders().at(0);
    QCOMPARE(favInside.path(), box.path(QStringLiteral("root/inside")));
    QCOMPARE(childPaths(favInside), QStringList{inside}); // the library's node, subtree included
    const Folder favOutside = manager.favoriteFolders().at(1);
    QCOMPARE(favOutside.path(), box.path(QStringLiteral("outside")));
    QVERIFY(!favOutside.children); // outside every root: no tree
    // The root that failed to resolve is removed from storage as well, not only from memory.
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{root}); // the gone root is dropped
    // Once stored folders are restored, a sync check logs its start line;
    // firstStartRestoresNothing asserts the opposite when nothing is stored.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔄 启动时检查文件夹同步状态...")), 3000);
    // outside only exists so that mkdir creates the outside folder the favourite points at; the
    // path itself is never compared.
    Q_UNUSED(outside);
}

void tst_Folders::firstStartRestoresNothing()
{
    LogCapture log;
    OrvManage manager;
    // The fixed wait gives any asynchronous restore or start check time to run before asserting
    // that nothing appeared.
    QTest::qWait(1300);
    QVERIFY(manager.libraryFolders().isEmpty());
    QVERIFY(manager.favoriteFolders().isEmpty());
    QVERIFY(manager.imageURLs().isEmpty());
    QVERIFY(!log.contains(QStringLiteral("🔄 启动时检查文件夹同步状态...")));
}

void tst_Folders::emptyStoredLibraryStillRestoresFavourites()
{
    FolderSandbox box;
    const QString favourite = box.mkdir(QStringLiteral("fav/child"));
    {
        auto manager = bareManager();
        // Adding and then removing a root leaves the libraryFolders key stored as an empty list
        // rather than missing.
        manager->addLibraryFolder(urlOf(box.mkdir(QStringLiteral("once"))));
        manager->removeLibraryFolder(manager->libraryFolders().first());
        manager->folders().addToFavorites(
            Folder{urlOf(box.path(QStringLiteral("fav"))), std::nullopt});
    }
    QVERIFY(hasStoredKey("libraryFolders"));
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{});

    LogCapture log;
    OrvManage manager;
    // An empty stored library does not stop favourites from being restored, and the start-up sync
    // check still runs.
    QTRY_COMPARE(manager.favoriteFolders().size(), 1);
    QCOMPARE(manager.favoriteFolders().first().path(), box.path(QStringLiteral("fav")));
    // fav is not under any root, so its restored Folder has no children tree.
    QVERIFY(!manager.favoriteFolders().first().children);
    QVERIFY(manager.libraryFolders().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔄 启动时检查文件夹同步状态...")), 3000);
    Q_UNUSED(favourite);
}

// A drive that is not mounted at start takes nothing away: its favourites stay, with their
// bookmarks, like its roots, and are whole again once it is back. A favourite whose folder
// was deleted (its parent is still there) is dropped.
void tst_Folders::favouritesOnAnAbsentDriveAreKept()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("volume/Photos"));
    const QString inside = box.mkdir(QStringLiteral("volume/Photos/Trip/Day1"));
    const QString trip = box.path(QStringLiteral("volume/Photos/Trip"));
    const QString outside = box.mkdir(QStringLiteral("volume/Other"));
    const QString local = box.mkdir(QStringLiteral("local"));
    const QString deleted = box.mkdir(QStringLiteral("local/deleted"));
    {
        auto manager = bareManager();
        manager->addLibraryFolder(urlOf(root));
        manager->folders().addToFavorites(
            *FolderLibrary::findFolderByURL(urlOf(trip), manager->libraryFolders()));
        manager->folders().addToFavorites(Folder{urlOf(outside), std::nullopt});
        manager->folders().addToFavorites(Folder{urlOf(deleted), std::nullopt});
        manager->folders().addToFavorites(Folder{urlOf(local), std::nullopt});
    }
    // Stored favourites follow insertion order: trip, outside, deleted, local.
    const QStringList stored{trip, outside, deleted, local};
    QCOMPARE(storedBookmarkPaths("favoriteFolders"), stored);

    // The drive is unplugged: the folders and their parent are missing.
    const QString volume = box.path(QStringLiteral("volume"));
    const QString away = box.path(QStringLiteral("unmounted"));
    // Renaming volume away removes both the favourites under it and their parent, which makes it
    // look like an unmounted drive.
    QVERIFY(QDir().rename(volume, away));
    // deleted disappears while its parent local remains, which is the case where a favourite is
    // dropped.
    QVERIFY(QDir(deleted).removeRecursively());
    const QStringList kept{trip, outside, local};
    // Two starts in a row. The first logs 3 unresolved favourites (trip, outside, deleted) and
    // drops deleted. The second logs only 2, trip and outside, because deleted is no longer
    // stored.
    for (int start = 0; start < 2; ++start) {
        LogCapture log;
        OrvManage manager;
        QTRY_COMPARE(manager.favoriteFolders().size(), 3);
        QStringList favourites;
        for (const Folder& favourite : manager.favoriteFolders())
            favourites << favourite.path();
        QCOMPARE(favourites, kept);
        QCOMPARE(storedBookmarkPaths("favoriteFolders"), kept);
        const QStringList unresolved = linesStartingWith(
            log.lines(), QStringLiteral("Could not resolve favorite bookmark, skipping. Error: "));
        QCOMPARE(unresolved.size(), qsizetype(start == 0 ? 3 : 2));
        // The root on the absent volume is still listed even though its folder cannot be found.
        QCOMPARE(rootPaths(manager), QStringList{root});

        // Changing the favourites meanwhile keeps the absent ones stored.
        manager.folders().removeFromFavorites(Folder{urlOf(local), std::nullopt});
        manager.folders().addToFavorites(Folder{urlOf(local), std::nullopt});
        // Removing and re-adding local rewrites the stored list, yet the unresolved trip and
        // outside bookmarks remain in it.
        QCOMPARE(storedBookmarkPaths("favoriteFolders"), kept);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔄 启动时检查文件夹同步状态...")),
                                 3000);
        // Waiting after the start-up sync check shows that the check does not prune the absent
        // favourites either.
        settle(300);
        QCOMPARE(storedBookmarkPaths("favoriteFolders"), kept);
    }

    // Back again: the favourite inside the root is the root's node once more.
    QVERIFY(QDir().rename(away, volume));
    LogCapture log;
    OrvManage manager;
    QTRY_COMPARE(manager.favoriteFolders().size(), 3);
    // With the volume back, no favourite bookmark fails, and trip again carries the root's subtree
    // down to Day1.
    QVERIFY(!log.containsPrefix(QStringLiteral("Could not resolve favorite bookmark")));
    QCOMPARE(manager.favoriteFolders().first().path(), trip);
    QCOMPARE(childPaths(manager.favoriteFolders().first()), QStringList{inside});
    QCOMPARE(storedBookmarkPaths("favoriteFolders"), kept);
}

// Folder names are bytes on disk: a line break in one is kept through the stored bookmarks.
void tst_Folders::namesWithLineBreaksSurviveARestart()
{
    FolderSandbox box;
    // root is never made on its own: mkdir of the child below creates it, line break included.
    const QString root = box.path(QStringLiteral("Summer\n2023"));
    const QString child = box.mkdir(QStringLiteral("Summer\n2023/day\none"));
    const QString favourite = box.mkdir(QStringLiteral("fav\n"));
    // A media file inside keeps the folder non-empty for processing.
    box.touch(QStringLiteral("Summer\n2023/day\none/a.jpg"));
    {
        auto manager = bareManager();
        manager->addLibraryFolder(urlOf(root));
        manager->folders().addToFavorites(Folder{urlOf(favourite), std::nullopt});
    }
    LogCapture log;
    OrvManage manager;
    QTRY_COMPARE(manager.favoriteFolders().size(), 1);
    QCOMPARE(rootPaths(manager), QStringList{root});
    QCOMPARE(childPaths(manager.libraryFolders().first()), QStringList{child});
    QCOMPARE(manager.favoriteFolders().first().path(), favourite);
    // The prefix matches both the library and the favourite resolve-failure messages, so neither
    // list lost an entry.
    QVERIFY(!log.containsPrefix(QStringLiteral("Could not resolve")));
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{root});
    QCOMPARE(storedBookmarkPaths("favoriteFolders"), QStringList{favourite});
}

void tst_Folders::removingTheSelectedRoot()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    const QString top = box.touch(QStringLiteral("root/a.jpg"));
    const QString deep = box.touch(QStringLiteral("root/sub/b.jpg"));
    auto manager = bareManager();
    manager->addLibraryFolder(urlOf(root));
    settle();
    // Seeds stored rows with tags and a number for both files, one of them in a subfolder, so that
    // the purge can be seen to reach the whole subtree.
    seedStoredFile(top, {QStringLiteral("sea")}, 4);
    seedStoredFile(deep, {QStringLiteral("sky")}, 2);
    const QString thumbTop = seedThumbnail(top), thumbDeep = seedThumbnail(deep);

    // Removing the selected root clears the selection and the stored bookmark, and deletes the
    // thumbnails at once.
    manager->removeLibraryFolder(manager->libraryFolders().first());
    QVERIFY(!manager->selectedFolder());
    QVERIFY(manager->libraryFolders().isEmpty());
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{});
    QVERIFY(!QFileInfo::exists(thumbTop));
    QVERIFY(!QFileInfo::exists(thumbDeep));
    QCOMPARE(storedFile(top).hasVector, true); // purged only a second later
    // Stored rows are purged after a delay, so this polls for up to 3000 ms until top's row is
    // empty; deep's row is gone by then too.
    QTRY_COMPARE_WITH_TIMEOUT(storedFile(top), StoredFile{}, 3000);
    QCOMPARE(storedFile(deep), StoredFile{});
    // Only library data is removed; the image file stays on disk.
    QVERIFY(QFileInfo::exists(top)); // the disk is left alone
}

void tst_Folders::removingAFolderNotInTheLibraryKeepsTheSelection()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.mkdir(QStringLiteral("root/inside"));
    const Folder shown{urlOf(box.mkdir(QStringLiteral("shown"))), std::nullopt};
    const Folder stray{urlOf(box.mkdir(QStringLiteral("stray"))), std::nullopt};
    auto manager = bareManager();
    manager->addLibraryFolder(urlOf(root));
    // Setting a folder filter is what selectedFolder reports, here a folder outside every root.
    manager->listing().setFilter(LibraryFilter::folder(shown));

    // stray is in neither the library nor the filter, so removing it changes nothing.
    manager->removeLibraryFolder(stray);
    QCOMPARE(manager->selectedFolder(), std::optional<Folder>(shown));
    QCOMPARE(rootPaths(*manager), QStringList{root});

    // A root that leaves keeps a selection of one of its subfolders: only the same folder
    // leaves the filter.
    const std::optional<Folder> inside = FolderLibrary::findFolderByURL(
        urlOf(root + QStringLiteral("/inside")), manager->libraryFolders());
    QVERIFY(inside);
    manager->listing().setFilter(LibraryFilter::folder(*inside));
    // The selection is a subfolder of the root, not the root itself, so it survives the root's
    // removal.
    manager->removeLibraryFolder(manager->libraryFolders().first());
    QVERIFY(manager->libraryFolders().isEmpty());
    QCOMPARE(manager->selectedFolder(), inside);
}

void tst_Folders::renameOfARootKeepsTagsRatingsAndVectors()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("trip"));
    const QString file = box.touch(QStringLiteral("trip/day/a.jpg"));
    auto manager = bareManager();
    manager->addLibraryFolder(urlOf(root));
    settle();
    seedStoredFile(file, {QStringLiteral("beach"), QStringLiteral("sun")}, 4);
    const QString oldThumb = seedThumbnail(file);

    // renameFolder's result is read through answerOf; true means the folder was renamed on disk.
    QCOMPARE(answerOf(manager->folders().renameFolder(manager->libraryFolders().first(),
                                                      QStringLiteral("holiday"))),
             std::optional(true));
    const QString renamed = box.path(QStringLiteral("holiday"));
    const QString moved = box.path(QStringLiteral("holiday/day/a.jpg"));
    QVERIFY(QFileInfo::exists(moved));
    // The root, its child nodes and its stored bookmark all move to the new name, and the old
    // thumbnail is deleted.
    QCOMPARE(rootPaths(*manager), QStringList{renamed});
    QCOMPARE(childPaths(manager->libraryFolders().first()),
             QStringList{box.path(QStringLiteral("holiday/day"))});
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{renamed});
    QVERIFY(!QFileInfo::exists(oldThumb));

    // The stored row is expected under the moved path with its vector flag, tags and number
    // unchanged, and no row is left at the old path.
    const StoredFile expected{true, {QStringLiteral("beach"), QStringLiteral("sun")}, 4};
    QCOMPARE(storedFile(moved), expected);
    QCOMPARE(storedFile(file), StoredFile{});

    // The next sync check finds the files where their rows now are and deletes nothing.
    QFuture<void> check = manager->checkFolderSyncStatus();
    QTRY_VERIFY(check.isFinished());
    QCOMPARE(storedFile(moved), expected);
}

void tst_Folders::renameOfASubfolderRebuildsItsNode()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.mkdir(QStringLiteral("root/old/inner"));
    box.mkdir(QStringLiteral("root/other"));
    auto manager = bareManager();
    manager->addLibraryFolder(urlOf(root));
    const std::optional<Folder> old = FolderLibrary::findFolderByURL(
        urlOf(box.path(QStringLiteral("root/old"))), manager->libraryFolders());
    manager->listing().setFilter(LibraryFilter::folder(*old));
    // Renaming a subfolder that is also the current filter.
    QCOMPARE(answerOf(manager->folders().renameFolder(*old, QStringLiteral("new"))),
             std::optional(true));

    QCOMPARE(rootPaths(*manager), QStringList{root});
    // The root keeps its path, while its child list now holds new in place of old, next to other.
    QCOMPARE(childPaths(manager->libraryFolders().first()),
             (QStringList{box.path(QStringLiteral("root/new")),
                          box.path(QStringLiteral("root/other"))}));
    const std::optional<Folder> renamed = FolderLibrary::findFolderByURL(
        urlOf(box.path(QStringLiteral("root/new"))), manager->libraryFolders());
    // The rebuilt node is found under the new path with its inner child.
    QCOMPARE(childPaths(*renamed), QStringList{box.path(QStringLiteral("root/new/inner"))});
    // The folder filter stays at the old path.
    QCOMPARE(manager->selectedFolder(), old);
}

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Folders)
#include "tst_folders.moc"

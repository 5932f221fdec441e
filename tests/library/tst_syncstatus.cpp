/*
 * Checks OrvManage::checkFolderSyncStatus against folders that change on disk outside the program.
 * Before each test, init clears the stored folders and takes a fresh manager from bareManager.
 * Each test then builds a FolderSandbox, adds roots, seeds stored rows and thumbnails, and changes
 * the disk. It then calls runCheck and inspects the lines captured by LogCapture, the root list,
 * the stored bookmarks and the stored rows. The cases cover a deleted root, a root on an unplugged
 * volume, deleted and hidden files, unreadable folders, changed subfolder trees, and which roots
 * the check goes on to process.
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/PipelineLines.h"
#include "library/FolderTree.h"

#include <QtTest>

namespace {

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Polls the event loop until the future from checkFolderSyncStatus has finished; QTRY_VERIFY fails
// the test if it has not finished within its default timeout.
void runCheck(OrvManage& manager)
{
    QFuture<void> check = manager.checkFolderSyncStatus();
    QTRY_VERIFY(check.isFinished());
}

} // namespace

class tst_SyncStatus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rootDeletedOutsideTheProgram();
    void offlineVolumeKeepsItsRoot();
    void fileDeletedOutsideTheProgram();
    void filesStillOnDiskKeepTheirRows();
    void unreadableFolderIsNotEmptied();
    void subfolderTreesFollowTheDisk();
    void restartedProcessingCoversRootsWithFiles();

private:
    // Replaced before each test by init; offlineVolumeKeepsItsRoot resets it so that a second
    // manager can run, then takes a new one.
    std::unique_ptr<OrvManage> m_manager;
};

void tst_SyncStatus::initTestCase()
{
    ensurePrivateHome();
}

void tst_SyncStatus::init()
{
    clearStoredFolders();
    m_manager = bareManager();
}

void tst_SyncStatus::rootDeletedOutsideTheProgram()
{
    FolderSandbox box;
    const QString keep = box.path(QStringLiteral("keep"));
    const QString doomed = box.path(QStringLiteral("doomed"));
    box.touch(QStringLiteral("keep/k.jpg"));
    const QString file = box.touch(QStringLiteral("doomed/sub/d.jpg"));
    m_manager->addLibraryFolder(urlOf(keep));
    m_manager->addLibraryFolder(urlOf(doomed));
    // A stored row with a tag and rating 3, plus a thumbnail, gives the cleanup of the deleted
    // root something to remove.
    seedStoredFile(file, {QStringLiteral("gone-tag")}, 3);
    const QString thumbnail = seedThumbnail(file);
    QVERIFY(QDir(doomed).removeRecursively());

    LogCapture log;
    runCheck(*m_manager);
    const QStringList lines = log.lines();
    // The cleanup line for the root must come before the warning line for the same root; on
    // failure, every captured line is printed.
    const qsizetype cleanup =
        lines.indexOf(QStringLiteral("🧹 清理已删除根文件夹的缓存: ") + doomed);
    const qsizetype warning =
        lines.indexOf(QStringLiteral("⚠️ 根文件夹已被外部删除: ") + doomed);
    QVERIFY2(cleanup >= 0 && warning > cleanup, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(rootPaths(*m_manager), QStringList{keep});
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{keep});
    QVERIFY(!QFileInfo::exists(thumbnail));
    // Compared with a default StoredFile, the same value expected for any file whose row was
    // cleared.
    QCOMPARE(storedFile(file), StoredFile{});
}

void tst_SyncStatus::offlineVolumeKeepsItsRoot()
{
    FolderSandbox box;
    const QString volume = box.path(QStringLiteral("volume"));
    const QString root = box.path(QStringLiteral("volume/Photos"));
    const QString file = box.touch(QStringLiteral("volume/Photos/a.jpg"));
    m_manager->addLibraryFolder(urlOf(root));
    seedStoredFile(file, {QStringLiteral("trip")}, 5);
    // The row expected after every later step: present, tagged trip, rating 5.
    const StoredFile stored{true, {QStringLiteral("trip")}, 5};

    // The drive is unplugged: the folder and its parent are both missing.
    const QString away = box.path(QStringLiteral("unmounted"));
    // Renaming the volume directory removes both the root and its parent, as an unplugged drive
    // would.
    QVERIFY(QDir().rename(volume, away));
    // The root already reports offline before any check runs.
    QVERIFY(m_manager->folders().isFolderOffline(m_manager->libraryFolders().first()));
    LogCapture log;
    runCheck(*m_manager);
    // A root whose parent is missing is not reported as deleted.
    QVERIFY(!log.containsPrefix(QStringLiteral("⚠️ 根文件夹已被外部删除: ")));
    QCOMPARE(rootPaths(*m_manager), QStringList{root});
    QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{root});
    QCOMPARE(storedFile(file), stored);

    // It stays in the library across a restart while the drive is still away.
    m_manager.reset();
    {
        // A full OrvManage rather than bareManager, so it runs its own startup check; the test
        // waits up to 3000 ms for that check's log line, then settles 500 ms before reading the
        // stored bookmarks.
        OrvManage restarted;
        QTRY_COMPARE(rootPaths(restarted), QStringList{root});
        QVERIFY(FolderLibrary::isFolderOffline(restarted.libraryFolders().first()));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔄 启动时检查文件夹同步状态...")),
                                 3000);
        settle(500);
        QCOMPARE(storedBookmarkPaths("libraryFolders"), QStringList{root});
    }
    QCOMPARE(storedFile(file), stored);

    // Back again: nothing was lost.
    QVERIFY(QDir().rename(away, volume));
    // A fresh manager with the root set directly and no subfolder tree (nullopt children).
    m_manager = bareManager();
    m_manager->folders().setLibraryFolders({Folder{urlOf(root), std::nullopt}});
    runCheck(*m_manager);
    QCOMPARE(storedFile(file), stored);
    QVERIFY(!m_manager->folders().isFolderOffline(m_manager->libraryFolders().first()));

    // Only a folder whose parent is still there counts as deleted.
    QVERIFY(QDir(root).removeRecursively());
    runCheck(*m_manager);
    QVERIFY(m_manager->libraryFolders().isEmpty());
    QCOMPARE(storedFile(file), StoredFile{});
}

void tst_SyncStatus::fileDeletedOutsideTheProgram()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    const QString stays = box.touch(QStringLiteral("root/stays.jpg"));
    const QString gone = box.touch(QStringLiteral("root/only/gone.jpg"));
    m_manager->addLibraryFolder(urlOf(root));
    seedStoredFile(stays, {QStringLiteral("a")}, 2);
    seedStoredFile(gone, {QStringLiteral("b")}, 4);
    const QString staysThumb = seedThumbnail(stays);
    const QString goneThumb = seedThumbnail(gone);
    // Only gone.jpg is removed, which leaves root/only with no files while its thumbnail is still
    // cached.
    QVERIFY(QFile::remove(gone));

    LogCapture log;
    runCheck(*m_manager);
    // Exactly one row is reported cleaned, the gone file's.
    QVERIFY(log.contains(QStringLiteral("🗑️ 清理已删除文件的数据库记录: 1 条")));
    QVERIFY(log.containsPrefix(QStringLiteral("🗑️ 已清理孤立缩略图: ")));
    QVERIFY(log.containsPrefix(QStringLiteral("🗑️ 已清理空的缩略图目录: ")));
    QCOMPARE(storedFile(gone), StoredFile{});
    QVERIFY(!QFileInfo::exists(goneThumb));
    QVERIFY(!QFileInfo::exists(QFileInfo(goneThumb).absolutePath())); // emptied, removed
    // The top thumbnails directory survives the removal of its emptied subdirectories.
    QVERIFY(QFileInfo::exists(ThumbnailCache::thumbnailsDirectory()));
    QCOMPARE(storedFile(stays), (StoredFile{true, {QStringLiteral("a")}, 2}));
    QVERIFY(QFileInfo::exists(staysThumb));
}

void tst_SyncStatus::filesStillOnDiskKeepTheirRows()
{
    // A file the scan no longer lists (hidden by its name) is still there: its tags and
    // rating are kept.
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    const QString visible = box.touch(QStringLiteral("root/a.jpg"));
    m_manager->addLibraryFolder(urlOf(root));
    seedStoredFile(visible, {QStringLiteral("kept")}, 1);
    const QString hidden = box.path(QStringLiteral("root/.a.jpg"));
    // The rename makes a.jpg vanish under its old name while the data stays on disk as a hidden
    // file.
    QVERIFY(QFile::rename(visible, hidden));
    seedStoredFile(hidden, {QStringLiteral("hidden")}, 2);

    runCheck(*m_manager);
    QCOMPARE(storedFile(visible), StoredFile{}); // really gone under that name
    QCOMPARE(storedFile(hidden), (StoredFile{true, {QStringLiteral("hidden")}, 2}));
}

void tst_SyncStatus::unreadableFolderIsNotEmptied()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    const QString unreadable = box.path(QStringLiteral("root/bad"));
    const QString behindError = box.touch(QStringLiteral("root/bad/x.jpg"));
    const QString gone = box.touch(QStringLiteral("root/good/y.jpg"));
    const QString otherRoot = box.path(QStringLiteral("locked"));
    const QString inLockedRoot = box.touch(QStringLiteral("locked/z.jpg"));
    m_manager->addLibraryFolder(urlOf(root));
    m_manager->addLibraryFolder(urlOf(otherRoot));
    for (const QString& path : {behindError, gone, inLockedRoot})
        seedStoredFile(path, {QStringLiteral("t")}, 3);
    const QString thumbnail = seedThumbnail(behindError);
    QVERIFY(QFile::remove(gone));

    // FailingReader is given root/bad and the whole second root; the check must treat what it
    // reports there as unreadable, not as empty.
    FailingReader reader({unreadable, otherRoot});
    // Installed only around the check and set back to nullptr right after it.
    DirectoryReader::setCurrentForTesting(&reader);
    LogCapture log;
    runCheck(*m_manager);
    DirectoryReader::setCurrentForTesting(nullptr);

    QVERIFY(log.contains(QStringLiteral("⚠️ 无法读取文件夹，跳过其清理: ") +
                         unreadable));
    // Rows and thumbnails behind a read failure are left untouched, in a subfolder and in a whole
    // root alike.
    QCOMPARE(storedFile(behindError), (StoredFile{true, {QStringLiteral("t")}, 3}));
    QCOMPARE(storedFile(inLockedRoot), (StoredFile{true, {QStringLiteral("t")}, 3}));
    QVERIFY(QFileInfo::exists(thumbnail));
    QCOMPARE(storedFile(gone), StoredFile{}); // really gone, in a folder that could be read
    // A root that cannot be read still stays in the library.
    QCOMPARE(rootPaths(*m_manager), (QStringList{root, otherRoot}));
}

void tst_SyncStatus::subfolderTreesFollowTheDisk()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.mkdir(QStringLiteral("root/old"));
    m_manager->addLibraryFolder(urlOf(root));
    QVERIFY(QDir(box.path(QStringLiteral("root/old"))).removeRecursively());
    box.mkdir(QStringLiteral("root/new/inner"));
    box.mkdir(QStringLiteral("root/.secret"));
    // After the root is added: old is removed, new/inner and the hidden .secret are made, and
    // new/loop links back to the root.
    QVERIFY(QFile::link(root, box.path(QStringLiteral("root/new/loop"))));

    LogCapture log;
    runCheck(*m_manager);
    QVERIFY(log.contains(QStringLiteral("🧹 移除已删除的子文件夹: ") +
                         box.path(QStringLiteral("root/old"))));
    QVERIFY(log.contains(QStringLiteral("📁 发现新的子文件夹: ") +
                         box.path(QStringLiteral("root/new"))));
    const Folder synced = m_manager->libraryFolders().first();
    // Only new is listed under the root; .secret is not.
    QCOMPARE(childPaths(synced), QStringList{box.path(QStringLiteral("root/new"))});
    // inner is the only child of new, so the loop link is not added as a folder.
    QCOMPARE(childPaths(synced.children->first()),
             QStringList{box.path(QStringLiteral("root/new/inner"))});

    // A second check finds nothing new: the link back to the root is never taken for a
    // new folder.
    log.clear();
    runCheck(*m_manager);
    QVERIFY(!log.containsPrefix(QStringLiteral("📁 发现新的子文件夹: ")));
    // The tree after the second check equals the first, so the repeated pass changed nothing.
    QCOMPARE(m_manager->libraryFolders().first(), synced);
}

void tst_SyncStatus::restartedProcessingCoversRootsWithFiles()
{
    FolderSandbox box;
    const QString withFiles = box.path(QStringLiteral("full"));
    const QString withoutFiles = box.mkdir(QStringLiteral("empty"));
    box.touch(QStringLiteral("full/a.jpg"));
    // Roots are set directly with no subfolder trees; only full holds a file.
    m_manager->folders().setLibraryFolders(
        {Folder{urlOf(withFiles), std::nullopt}, Folder{urlOf(withoutFiles), std::nullopt}});
    LogCapture log;
    runCheck(*m_manager);
    // The check has started its processing by now, and announced each start.
    QVERIFY(PipelineLines::foldersStarting(log.lines()).contains(withFiles));
    QVERIFY(!PipelineLines::foldersStarting(log.lines()).contains(withoutFiles));
    // Begun lines may come after the check's future finishes, hence the polling QTRY_VERIFY; the
    // empty root appears in neither list.
    QTRY_VERIFY(PipelineLines::foldersBegun(log.lines()).contains(withFiles));
    QVERIFY(!PipelineLines::foldersBegun(log.lines()).contains(withoutFiles));
}

QTEST_GUILESS_MAIN(tst_SyncStatus)
#include "tst_syncstatus.moc"

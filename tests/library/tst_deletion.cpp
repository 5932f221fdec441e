// Deleting media: files, thumbnails and store rows go; a file that cannot be deleted keeps
// its rows; the listing and tags reload and "ImagesDeleted" names what was removed.

#include "EditFixtures.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "library/CropBackup.h"
#include "library/OrvManage.h"
#include "platform/NotificationCenter.h"

#include <QTemporaryDir>
#include <QTest>

using namespace EditFixtures;

namespace {

// Records the "paths" list of each "ImagesDeleted" post, one entry per post, so tests can check
// both how many posts came and what each named. The destructor removes the observer by its token,
// so no post can reach the lambda, which captures this, after the spy is gone.
class DeletedSpy : public QObject {
public:
    DeletedSpy()
    {
        m_token = orv::NotificationCenter::defaultCenter().addObserver(
            "ImagesDeleted", this,
            [this](const QVariantMap& info) { posts << info.value("paths").toStringList(); });
    }
    ~DeletedSpy() override { orv::NotificationCenter::defaultCenter().removeObserver(m_token); }

    QList<QStringList> posts;

private:
    orv::NotificationCenter::Token m_token = 0;
};

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& p : paths)
        list << QUrl::fromLocalFile(p);
    return list;
}

} // namespace

class TestDeletion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ensurePrivateHome(); }
    void init()
    {
        // Each test function gets a fresh temporary directory, so files and crop backups from one
        // test never reach the next.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_manager = bareManager();
    }
    void cleanup() { m_manager.reset(); }

    void deletesFilesThumbnailsAndRows();
    void thumbnailThatCannotBeDeleted();
    void everyFileFailing();
    void emptyListDoesNothing();

private:
    // Writes a file whose bytes are its own name and seeds a store row for it with the tag
    // "tag-<name>" and the value 4. The expected StoredFile values below compare against these.
    QString media(const QString& name)
    {
        const QString file = m_dir->filePath(name);
        writeBytes(file, name.toUtf8());
        seedStoredFile(file, {"tag-" + name}, 4);
        return file;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<OrvManage> m_manager;
};

void TestDeletion::deletesFilesThumbnailsAndRows()
{
    const QString a = media("a.jpg");
    const QString b = media("b.png");
    const QString clip = media("c.mp4");
    const QString noThumbnail = media("d.jpg");
    const QString thumbA = seedThumbnail(a);
    const QString thumbB = seedThumbnail(b);
    const QString thumbClip = seedThumbnail(clip);
    const QString backup = m_dir->filePath("__a.jpg.bak");
    QVERIFY(writeBytes(backup, "backup"));
    QVERIFY(CropBackup::record(backup, CropBackup::fingerprintOf(readAll(a))));
    const QString setAside = m_dir->filePath("__a.jpg (1).bak");
    QVERIFY(writeBytes(setAside, "set aside"));
    const QString backupB = m_dir->filePath("__b.png.bak");
    QVERIFY(writeBytes(backupB, "backup of b"));

    // Immutable locks the file so it cannot be deleted. When locking is not possible on this file
    // system, the test is skipped, not failed.
    Immutable locked(b);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    DeletedSpy deleted;
    ReloadCounter reloads(*m_manager);
    LogCapture log;
    m_manager->edits().deleteImages(urls({a, b, clip, noThumbnail}));
    QTRY_COMPARE(deleted.posts.size(), 1);

    // The post names only the files actually deleted, in request order; b, which stays, is left
    // out.
    QCOMPARE(deleted.posts.first(), QStringList({a, clip, noThumbnail}));
    QVERIFY(!QFile::exists(a) && !QFile::exists(clip) && !QFile::exists(noThumbnail));
    QVERIFY(QFile::exists(b));
    QVERIFY(!QFile::exists(thumbA) && !QFile::exists(thumbClip));
    // The thumbnail goes first, also for the file that then stays.
    QVERIFY(!QFile::exists(thumbB));
    // Crop backups are not deleted with their photos: the photo's own, one set aside and
    // that of a photo that stays are all left as they were.
    QCOMPARE(readAll(backup), QByteArray("backup"));
    // The log must not show the success line for deleting a backup either.
    QVERIFY(!log.containsPrefix("✅ 成功删除备份文件"));
    QCOMPARE(readAll(setAside), QByteArray("set aside"));
    QCOMPARE(readAll(backupB), QByteArray("backup of b"));

    QCOMPARE(storedFile(a), StoredFile());
    QCOMPARE(storedFile(clip), StoredFile());
    // A file that could not be deleted keeps its row with the same tag and value.
    QCOMPARE(storedFile(b), (StoredFile{true, {"tag-b.png"}, 4}));

    QStringList errors;
    for (const QString& line : log.lines())
        if (line.startsWith("Error "))
            errors << line;
    // Only one error is logged, and it is for b; the other three deletions log none.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("Error deleting image b.png: "), qPrintable(errors.first()));
    // The whole batch causes a single reload, not one per file.
    QCOMPARE(reloads.count(), 1);
}

void TestDeletion::thumbnailThatCannotBeDeleted()
{
    const QString a = media("a.jpg");
    const QString thumbnail = seedThumbnail(a);
    // Here only the thumbnail is locked. Its failure is logged, but the photo and its row are
    // still deleted.
    Immutable locked(thumbnail);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    DeletedSpy deleted;
    LogCapture log;
    m_manager->edits().deleteImages(urls({a}));
    QTRY_COMPARE(deleted.posts.size(), 1);
    QCOMPARE(deleted.posts.first(), QStringList({a}));
    QVERIFY(!QFile::exists(a));
    QVERIFY(log.containsPrefix("Error deleting cached thumbnail for a.jpg: "));
    QCOMPARE(storedFile(a), StoredFile());
}

void TestDeletion::everyFileFailing()
{
    const QString a = media("a.jpg");
    Immutable locked(a);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    DeletedSpy deleted;
    ReloadCounter reloads(*m_manager);
    m_manager->edits().deleteImages(urls({a}));
    QTRY_COMPARE(deleted.posts.size(), 1);
    // When no file is deleted, the notification is still posted with an empty list, and the
    // listing still reloads once.
    QCOMPARE(deleted.posts.first(), QStringList());
    QCOMPARE(storedFile(a), (StoredFile{true, {"tag-a.jpg"}, 4}));
    QCOMPARE(reloads.count(), 1);
}

void TestDeletion::emptyListDoesNothing()
{
    DeletedSpy deleted;
    ReloadCounter reloads(*m_manager);
    m_manager->edits().deleteImages({});
    // settle gives any asynchronous post or reload 300 ms to arrive; neither may come for an empty
    // request.
    settle(300);
    QVERIFY(deleted.posts.isEmpty());
    QCOMPARE(reloads.count(), 0);
}

QTEST_MAIN(TestDeletion)
#include "tst_deletion.moc"

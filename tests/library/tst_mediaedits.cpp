// Edits on their own: transformImage and restore with the regeneration of the thumbnail
// and vector that follows, answered by a stand-in for the window's engine, the eviction from
// the viewer's memory cache and the single imageTransformed() at its end.

#include "EditFixtures.h"
#include "EmbeddingResponder.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "library/DisplayImageCache.h"
#include "library/EmbeddingRequester.h"
#include "library/LibraryPaths.h"
#include "library/MediaEdits.h"
#include "library/PhotoEditor.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>

using namespace EditFixtures;

namespace {

// Records every imageTransformed() of the edits or of the manager that relays them.
class TransformedSpy : public QObject {
public:
    template <typename Sender> explicit TransformedSpy(Sender& sender)
    {
        connect(&sender, &Sender::imageTransformed, this, [this](const QUrl& url) {
            urls << url;
            QVERIFY(orv::isMainThread());
        });
    }

    QList<QUrl> urls;
};

} // namespace

class TestMediaEdits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ensurePrivateHome(); }
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_cache = std::make_unique<DisplayImageCache>();
        m_requester = std::make_unique<EmbeddingRequester>();
        m_requester->setTimeout(5.0);
        m_edits = std::make_unique<MediaEdits>(
            MediaEdits::Services{[]() -> EmbeddingStore& { return EmbeddingStore::shared(); },
                                 m_requester.get(), m_cache.get()});
    }
    void cleanup()
    {
        m_edits.reset();
        m_requester.reset();
        m_cache.reset();
    }

    void editRegeneratesThumbnailAndVector();
    void emptyVectorStillNotifiesOnce();
    void refusedEditChangesNothing();
    void restoreRegeneratesAndNotifiesOnce();
    void restoreWhoseBackupStaysStillRegenerates();
    void queuedEditsApplyInOrder();
    void managerEditsEvictItsMemoryCache();
    void destroyingThePartWaitsForItsDeletion();
    void newPhotoUnderADeletedPhotosName();
    void deletingAPhotoKeepsABackupThatIsNotItsOwn();

private:
    QString photo(const QString& name, quint32 orientation = 1)
    {
        const QString file = m_dir->filePath(name);
        const QByteArray format = name.endsWith(".png") ? "png" : "jpeg";
        if (!writeImage(file, storedForOrientation(quadrantImage(QSize(64, 48)), orientation),
                        format))
            return {};
        if (orientation != 1 &&
            !setExif(file, {{"Exif.Image.Orientation", std::to_string(orientation)}}))
            return {};
        return file;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DisplayImageCache> m_cache;
    std::unique_ptr<EmbeddingRequester> m_requester;
    std::unique_ptr<MediaEdits> m_edits;
};

void TestMediaEdits::editRegeneratesThumbnailAndVector()
{
    const QString file = photo("a.jpg", 6);
    // An embedded preview of the old pixels must not become the new thumbnail: the edit
    // makes it again from the new pixels.
    QVERIFY(addExifThumbnail(file));
    const QUrl url = QUrl::fromLocalFile(file);
    const QString oldThumbnail = seedThumbnail(file);
    EmbeddingStore::shared().upsert(file, std::nullopt, {1.0f, 0.0f}, 2, 1.0);
    // The display cache stores on the GUI thread, so the test loop keeps running meanwhile.
    QFuture<std::optional<QImage>> shown = m_cache->imageForDisplay(url);
    QTRY_VERIFY(shown.isFinished());
    QVERIFY(shown.result().has_value());
    QVERIFY(m_cache->cachedURLs().contains(url));

    EmbeddingResponder responder(*m_requester, {0.6f, 0.8f});
    TransformedSpy transformed(*m_edits);
    LogCapture log;
    QFuture<PhotoEditor::EditResult> edit =
        m_edits->transformImage(url, ImageTransform::rotateRight());
    QVERIFY(log.contains("🔄 开始图片变换: a.jpg, 变换类型: rotateRight"));
    edit.waitForFinished();
    QVERIFY(log.contains("✅ 图片变换保存成功: a.jpg"));

    QTRY_COMPARE(transformed.urls.size(), 1);
    QCOMPARE(transformed.urls.first(), url);
    QCOMPARE(responder.filenames(), QStringList({"a.jpg"}));
    QVERIFY(log.contains("✅ 向量重新生成完成: a.jpg"));
    QVERIFY(!m_cache->cachedURLs().contains(url));

    // A real thumbnail of the new pixels replaced the stand-in: the embedded one, made
    // again at its old size (32x24) along its longer side.
    QImageReader thumbnail(oldThumbnail);
    const QImage thumb = thumbnail.read();
    QCOMPARE(thumb.size(), QSize(24, 32));
    QCOMPARE(quadrantCode(thumb), QString("BRWG"));

    // The vector row holds the answer, dated with the file's new modification time.
    const QList<StoredVector> rows = EmbeddingStore::shared().fetch({file});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().vector, std::vector<float>({0.6f, 0.8f}));
    const double mtime = fileModificationTime(file);
    QVERIFY(EmbeddingStore::shared().hasVector(file, mtime));

    settle(300);
    QCOMPARE(transformed.urls.size(), 1);
}

void TestMediaEdits::emptyVectorStillNotifiesOnce()
{
    const QString file = photo("e.png");
    const QUrl url = QUrl::fromLocalFile(file);
    EmbeddingResponder responder(*m_requester, std::vector<float>{});
    TransformedSpy transformed(*m_edits);
    LogCapture log;
    m_edits->transformImage(url, ImageTransform::flipVertical()).waitForFinished();
    QTRY_COMPARE(transformed.urls.size(), 1);
    QCOMPARE(responder.filenames().size(), 1);
    QVERIFY(EmbeddingStore::shared().fetch({file}).isEmpty());
    QVERIFY(!log.containsPrefix("✅ 向量重新生成完成"));
    settle(300);
    QCOMPARE(transformed.urls.size(), 1);
}

void TestMediaEdits::refusedEditChangesNothing()
{
    // Nothing here writes Photoshop files.
    const QString file = m_dir->filePath("x.psd");
    const QByteArray content("8BPS\0\x01", 6);
    QVERIFY(writeBytes(file, content));
    const QString thumbnail = seedThumbnail(file);
    const QByteArray thumbnailBytes = readAll(thumbnail);
    EmbeddingResponder responder(*m_requester, {0.6f, 0.8f});
    TransformedSpy transformed(*m_edits);
    LogCapture log;
    m_edits->transformImage(QUrl::fromLocalFile(file), ImageTransform::crop(QRectF(0, 0, 0.5, 0.5)))
        .waitForFinished();
    settle(300);
    QVERIFY(log.contains("❌ 此格式无法原样写回，未修改文件: " + file));
    QCOMPARE(readAll(file), content);
    QVERIFY(!QFile::exists(PhotoEditor::backupPath(file)));
    QCOMPARE(readAll(thumbnail), thumbnailBytes);
    QVERIFY(transformed.urls.isEmpty());
    QVERIFY(responder.filenames().isEmpty());
}

void TestMediaEdits::restoreRegeneratesAndNotifiesOnce()
{
    const QString file = photo("r.jpg");
    const QByteArray original = readAll(file);
    const QUrl url = QUrl::fromLocalFile(file);
    EmbeddingResponder responder(*m_requester, {1.0f, 0.0f});
    TransformedSpy transformed(*m_edits);

    QVERIFY(!m_edits->restoreFromBackup(url).result());
    QCOMPARE(MediaEdits::backupURL(url), QUrl::fromLocalFile(m_dir->filePath("__r.jpg.bak")));

    m_edits->transformImage(url, ImageTransform::crop(QRectF(0.5, 0.5, 0.5, 0.5)))
        .waitForFinished();
    QTRY_COMPARE(transformed.urls.size(), 1);
    QVERIFY(QFile::exists(MediaEdits::backupURL(url).toLocalFile()));

    QVERIFY(m_edits->restoreFromBackup(url).result());
    QCOMPARE(readAll(file), original);
    QVERIFY(!QFile::exists(MediaEdits::backupURL(url).toLocalFile()));
    QTRY_COMPARE(transformed.urls.size(), 2);
    QCOMPARE(responder.filenames().size(), 2);
    settle(300);
    QCOMPARE(transformed.urls.size(), 2);

    // Deleting a backup that is not there succeeds quietly.
    LogCapture log;
    QVERIFY(m_edits->deleteBackup(url));
    QVERIFY(log.lines().isEmpty());
}

void TestMediaEdits::restoreWhoseBackupStaysStillRegenerates()
{
    const QString file = photo("s.jpg");
    const QByteArray original = readAll(file);
    const QUrl url = QUrl::fromLocalFile(file);
    EmbeddingResponder responder(*m_requester, {1.0f, 0.0f});
    TransformedSpy transformed(*m_edits);
    m_edits->transformImage(url, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))).waitForFinished();
    QTRY_COMPARE(transformed.urls.size(), 1);

    // The backup can be read but not deleted: the photo is restored, the restore reports
    // failure, and the photo's thumbnail and vector still follow its new pixels.
    const QString backup = MediaEdits::backupURL(url).toLocalFile();
    Immutable locked(backup);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    LogCapture log;
    QCOMPARE(m_edits->restoreFromBackup(url).result(),
             (RestoreResult{.photoReplaced = true,
                            .restored = false,
                            .cause = {FailureCause::Kind::other,
                                      QString::fromLocal8Bit(std::strerror(EPERM))}}));
    QCOMPARE(readAll(file), original);
    QVERIFY(QFile::exists(backup));
    QVERIFY(log.containsPrefix("❌ 从备份恢复失败: "));
    QTRY_COMPARE(transformed.urls.size(), 2);
    QVERIFY(!m_edits->deleteBackup(url));
    QVERIFY(log.containsPrefix("❌ 删除备份文件失败: "));
}

void TestMediaEdits::queuedEditsApplyInOrder()
{
    const QString file = photo("q.jpg");
    const QUrl url = QUrl::fromLocalFile(file);
    EmbeddingResponder responder(*m_requester, {0.6f, 0.8f});
    TransformedSpy transformed(*m_edits);
    QList<QFuture<PhotoEditor::EditResult>> edits{
        m_edits->transformImage(url, ImageTransform::rotateRight()),
        m_edits->transformImage(url, ImageTransform::rotateRight()),
        m_edits->transformImage(url, ImageTransform::flipHorizontal())};
    for (auto& edit : edits)
        edit.waitForFinished();
    // Right, right, mirror: "RGBW" -> "BRWG" -> "WBGR" -> "BWRG".
    QImageReader reader(file);
    QCOMPARE(quadrantCode(reader.read()), QString("BWRG"));
    QTRY_COMPARE(transformed.urls.size(), 3);
}

// The library manager hands its own memory cache to its edits: the viewer must not keep
// showing the pixels from before the edit.
void TestMediaEdits::managerEditsEvictItsMemoryCache()
{
    const QUrl url = QUrl::fromLocalFile(photo("m.jpg"));
    const std::unique_ptr<OrvManage> manager = bareManager();
    QFuture<std::optional<QImage>> shown = manager->displayCache().imageForDisplay(url);
    QTRY_VERIFY(shown.isFinished());
    QVERIFY(manager->displayCache().cachedURLs().contains(url));
    TransformedSpy transformed(*manager);
    manager->edits().transformImage(url, ImageTransform::rotateRight()).waitForFinished();
    QTRY_COMPARE(transformed.urls.size(), 1);
    QVERIFY(!manager->displayCache().cachedURLs().contains(url));
}

// The part owns its deletion work: once it is destroyed, the work has ended, so the store it
// wrote to may go right after it.
void TestMediaEdits::destroyingThePartWaitsForItsDeletion()
{
    const QString file = photo("d.jpg");
    auto store = std::make_unique<EmbeddingStore>(m_dir->filePath("db"));
    store->upsert(file, std::nullopt, {1.0f, 0.0f}, 2, fileModificationTime(file));
    auto edits = std::make_unique<MediaEdits>(MediaEdits::Services{
        [&store]() -> EmbeddingStore& { return *store; }, m_requester.get(), m_cache.get()});
    edits->deleteImages({QUrl::fromLocalFile(file)});
    edits.reset();
    QVERIFY(!QFile::exists(file));
    QVERIFY(store->fetch({file}).isEmpty());
    store.reset();
    settle(100); // the guarded completion finds no part
}

// Cameras restart their counters and files are copied in: a new photo may take the name of
// one deleted after a crop. The deletion leaves the backup, which is no longer this photo's:
// it is never restored over the new one, and the new photo's crop keeps its own original.
void TestMediaEdits::newPhotoUnderADeletedPhotosName()
{
    const QString file = photo("IMG_0001.png");
    const QUrl url = QUrl::fromLocalFile(file);
    const QString backup = MediaEdits::backupURL(url).toLocalFile();
    const QByteArray first = readAll(file);
    QCOMPARE(m_edits->transformImage(url, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))).result(),
             PhotoEditor::Outcome::written);
    QCOMPARE(readAll(backup), first);

    LogCapture log;
    QSignalSpy deleted(m_edits.get(), &MediaEdits::imagesDeleted);
    m_edits->deleteImages({url});
    QTRY_COMPARE(deleted.size(), 1);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(readAll(backup), first);
    QVERIFY2(!log.containsPrefix("✅ 成功删除备份文件"), qPrintable(log.lines().join('\n')));

    QVERIFY(writeImage(file, brightnessImage(QSize(40, 30)), "png"));
    const QByteArray newPhoto = readAll(file);
    const RestoreResult stale = m_edits->restoreFromBackup(url).result();
    QVERIFY(!stale.restored && !stale.photoReplaced);
    QCOMPARE(stale.cause.kind, FailureCause::Kind::backupNotOwned);
    QCOMPARE(readAll(file), newPhoto);
    QCOMPARE(readAll(backup), first);

    QCOMPARE(m_edits->transformImage(url, ImageTransform::crop(QRectF(0, 0, 0.5, 1))).result(),
             PhotoEditor::Outcome::written);
    QCOMPARE(readAll(m_dir->filePath("__IMG_0001.png (1).bak")), first);
    QVERIFY(m_edits->restoreFromBackup(url).result());
    QCOMPARE(readAll(file), newPhoto);
}

// A picture copied over a cropped photo outside Orvanta leaves the crop backup the only copy
// of the first photo's original: deleting the new picture leaves that backup where it is.
void TestMediaEdits::deletingAPhotoKeepsABackupThatIsNotItsOwn()
{
    const QString file = photo("a.png");
    const QUrl url = QUrl::fromLocalFile(file);
    const QString backup = MediaEdits::backupURL(url).toLocalFile();
    const QByteArray original = readAll(file);
    QCOMPARE(m_edits->transformImage(url, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))).result(),
             PhotoEditor::Outcome::written);
    QVERIFY(writeImage(file, brightnessImage(QSize(40, 30)), "png"));

    LogCapture log;
    QSignalSpy deleted(m_edits.get(), &MediaEdits::imagesDeleted);
    m_edits->deleteImages({url});
    QTRY_COMPARE(deleted.size(), 1);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(readAll(backup), original);
    QVERIFY(!QFile::exists(m_dir->filePath("__a.png (1).bak")));
    QVERIFY2(!log.containsPrefix("⚠️ 备份文件不属于当前照片"),
             qPrintable(log.lines().join('\n')));
}

QTEST_MAIN(TestMediaEdits)
#include "tst_mediaedits.moc"

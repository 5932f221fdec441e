// The thumbnail cache: path hashes, layout, orientation, sizes, staleness, damage and the
// cache's size and clearing.

#include "EditFixtures.h"
#include "HostileFiles.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "platform/ImageIO.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// init empties the thumbnails directory and gives each test a new media folder, so no test sees
// another's thumbnails.
class TestThumbnailCache : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An XDG_CACHE_HOME that is already set is kept; otherwise it is pointed into this
        // object's temporary home.
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    }

    void init()
    {
        // Each test starts with no thumbnails; the calls that need a cache folder create it again,
        // as layoutOfTheCache shows.
        QDir(ThumbnailCache::thumbnailsDirectory()).removeRecursively();
        // The old media folder is deleted when the pointer takes the new one.
        m_media.reset(new QTemporaryDir);
    }

    void sha256TestVectors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // The empty text still hashes one padded block.
        QTest::newRow("empty")
            << ""
            << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << "abc"
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // The 56-character text leaves no room in its 64-byte block for the padding byte and
        // 8-byte length, so a second block is hashed.
        QTest::newRow("two blocks")
            << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
            << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    }
    void sha256TestVectors()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(sha256Hex(text), digest);
    }

    void layoutOfTheCache()
    {
        const QString root = ThumbnailCache::thumbnailsDirectory();
        const QString file = "/Volumes/Photos/2024/a.jpg";
        // A thumbnail path is two levels deep: the hash of the containing folder names a
        // subdirectory, and the hash of the full file path, with ".jpg" added, names the file.
        QCOMPARE(ThumbnailCache::thumbnailPathFor(file),
                 root + "/" + sha256Hex("/Volumes/Photos/2024") + "/" + sha256Hex(file) + ".jpg");
        // A trailing slash on the folder does not change its hash.
        QCOMPARE(ThumbnailCache::thumbnailDirectoryFor("/Volumes/Photos/2024/", false),
                 ThumbnailCache::thumbnailDirectoryFor("/Volumes/Photos/2024", false));

        const QString folder = m_media->path() + "/never-seen";
        // Passing true creates the folder's cache directory even for a media folder that does not
        // exist, and writes no thumbnail into it.
        const QString thumb = ThumbnailCache::thumbnailPathFor(folder + "/x.jpg", true);
        const QDir cacheFolder(QFileInfo(thumb).absolutePath());
        QVERIFY(cacheFolder.exists());
        QVERIFY(cacheFolder.isEmpty());
        QCOMPARE(ThumbnailCache::thumbnailDirectoryFor(folder + "/", true), cacheFolder.path());
    }

    // Every EXIF orientation turns the stored picture upright exactly once.
    void orientation_data()
    {
        QTest::addColumn<quint32>("orientation");
        for (quint32 o = 1; o <= 8; ++o)
            QTest::addRow("orientation %u", o) << o;
    }
    void orientation()
    {
        QFETCH(quint32, orientation);
        const QString file = mediaPath(QStringLiteral("o%1.jpg").arg(orientation));
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(1000, 750), orientation));
        QCOMPARE(ThumbnailCache::imageOrientation(file), orientation);

        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        // Orientations 5 to 8 swap width and height: 1000x750 becomes 750x1000 and fits 800 as
        // 600x800, while 1 to 4 give 800x600.
        QCOMPARE(thumbnail->size(), orientation >= 5 ? QSize(600, 800) : QSize(800, 600));
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(orientation));
        // What the cache hands out later is the same upright picture.
        QImage cached(ThumbnailCache::thumbnailPathFor(file));
        QCOMPARE(MediaFixtures::quadrantColors(cached),
                 MediaFixtures::expectedUprightColors(orientation));
    }

    // libheif turns HEIC pictures itself; the cache must not turn them a second time.
    void heicIsTurnedOnce_data()
    {
        QTest::addColumn<quint32>("orientation");
        for (quint32 o : {1u, 3u, 6u, 8u})
            QTest::addRow("orientation %u", o) << o;
    }
    void heicIsTurnedOnce()
    {
        QFETCH(quint32, orientation);
        const QString file = mediaPath(QStringLiteral("h%1.heic").arg(orientation));
        // The encoder may be missing from the platform's libheif, so the row is skipped rather
        // than failed.
        if (!MediaFixtures::writeHeic(file, QSize(1000, 750), orientation))
            QSKIP("libheif has no HEVC encoder here");
        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->size(), orientation >= 5 ? QSize(600, 800) : QSize(800, 600));
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(orientation));
        const auto full = orv::ImageIO::decodeFull(file);
        QVERIFY(full);
        // The full decode reports orientation 1, so the viewer adds no turn of its own.
        QCOMPARE(full->orientation, 1u);
        // Whichever way the turn is split between the decoder and the flag imageOrientation reads,
        // applying both must give the upright size exactly once.
        QCOMPARE(ThumbnailCache::orientedImage(full->image, ThumbnailCache::imageOrientation(file))
                     .size(),
                 orientation >= 5 ? QSize(750, 1000) : QSize(1000, 750));
    }

    // The decoder follows what the file holds, not its name: phones save HEIC pictures as
    // .jpg, and messengers and exporters rename JPEGs.
    void namesThatLieStillGetAThumbnail_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("holds");
        QTest::newRow("HEIC named .jpg") << "phone.jpg"
                                         << "heic";
        QTest::newRow("JPEG named .heic") << "sent.heic"
                                          << "jpeg";
        QTest::newRow("JPEG named .dng") << "export.dng"
                                         << "jpeg";
        QTest::newRow("PNG named .heic") << "shot.heic"
                                         << "png";
    }
    void namesThatLieStillGetAThumbnail()
    {
        QFETCH(QString, name);
        QFETCH(QString, holds);
        const QString file = mediaPath(name);
        // The PNG is written without orientation, so it uses 1; the JPEG and HEIC content is
        // written with orientation 6.
        const quint32 orientation = holds == "png" ? 1 : 6;
        if (holds == "heic") {
            if (!MediaFixtures::writeHeic(file, QSize(1000, 750), orientation))
                QSKIP("libheif has no HEVC encoder here");
        } else if (holds == "jpeg") {
            QVERIFY(MediaFixtures::writeJpeg(file, QSize(1000, 750), orientation));
        } else {
            QVERIFY(MediaFixtures::writePng(file, QSize(1000, 750)));
        }
        // 1000x750 with orientation 6 stands upright at 750x1000; the PNG stays 1000x750.
        const QSize upright = orientation >= 5 ? QSize(750, 1000) : QSize(1000, 750);

        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        // Fitting into 800x800 with the aspect kept gives 600x800 for 750x1000 and 800x600 for
        // 1000x750.
        QCOMPARE(thumbnail->size(), upright.scaled(800, 800, Qt::KeepAspectRatio));
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(orientation));
        // The viewer's picture, turned once whichever decoder ran.
        const auto full = orv::ImageIO::decodeFull(file);
        QVERIFY(full);
        const QImage shown = ThumbnailCache::orientedImage(full->image, full->orientation);
        QCOMPARE(shown.size(), upright);
        QCOMPARE(MediaFixtures::quadrantColors(shown),
                 MediaFixtures::expectedUprightColors(orientation));
        // Turning by the decoder's orientation and by the one read from the file must agree on the
        // upright size.
        QCOMPARE(ThumbnailCache::orientedImage(full->image, ThumbnailCache::imageOrientation(file))
                     .size(),
                 upright);
    }

    // A photo's name makes a photo: a video saved under one holds no picture, so it gets no
    // frame for a thumbnail (its tile is the warning tile of an unreadable photo), while the
    // same clip under a video's name still gets its frame.
    void videoNamedAsAPhotoIsAnUnreadablePhoto_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withSound");
        QTest::newRow("video.jpg") << "video.jpg" << false;
        QTest::newRow("video.heic, with sound") << "video.heic" << true;
        QTest::newRow("video.PNG") << "video.PNG" << false;
    }
    void videoNamedAsAPhotoIsAnUnreadablePhoto()
    {
        QFETCH(QString, name);
        QFETCH(bool, withSound);
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        const QString clip = mediaPath(QStringLiteral("clip.mp4"));
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(120, 80), 10, 0,
                                         withSound ? MediaFixtures::Sound::Aac
                                                   : MediaFixtures::Sound::None));
        const QString file = mediaPath(name);
        // Only the name differs from clip, since the bytes are the same.
        QVERIFY(QFile::copy(clip, file));
        LogCapture log;
        QVERIFY(!ThumbnailCache::generateThumbnail(file));
        QVERIFY(!ThumbnailCache::ensureThumbnail(file));
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(file)));
        // Neither refusal may log anything.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        // The same bytes under the video name still yield a frame.
        QVERIFY(ThumbnailCache::generateThumbnail(clip));
    }

    // A panorama over the pixel limit is decoded at the thumbnail's size; a picture that
    // cannot be decoded within bounds says why it has no thumbnail.
    void largePictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("thumbnail");
        QTest::addColumn<QString>("line");
        // The 24000x9000 panorama (216 million pixels) keeps its 8:3 ratio at 800x300 and logs
        // nothing.
        QTest::newRow("baseline panorama, 24000x9000")
            << JpegFixtures::flatBaseline(QSize(24000, 9000)) << QSize(800, 300) << QString();
        // The progressive picture gets no thumbnail, shown as an invalid size, and exactly one log
        // line that begins with this text.
        QTest::newRow("progressive, 65500x65500")
            << HostileFiles::jpegClaiming(QSize(65500, 65500), true) << QSize()
            << "Failed to generate image thumbnail for large.jpg: a progressive JPEG of "
               "65500x65500 pixels needs all of its";
    }
    void largePictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, thumbnail);
        QFETCH(QString, line);
        const QString file = mediaPath("large.jpg");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        LogCapture log;
        const auto made = ThumbnailCache::generateThumbnail(file);
        // An invalid QSize stands for "no thumbnail", matching the progressive row.
        QCOMPARE(made ? made->size() : QSize(), thumbnail);
        if (line.isEmpty())
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
        else
            QVERIFY2(log.lines().size() == 1 && log.lines().first().startsWith(line),
                     qPrintable(log.lines().join('\n')));
    }

    // A camera raw file is developed by LibRaw, which turns it by the raw's own flag.
    void cameraRawIsUpright_data()
    {
        QTest::addColumn<quint16>("orientation");
        QTest::newRow("up") << quint16(1);
        QTest::newRow("right") << quint16(6);
        QTest::newRow("left") << quint16(8);
    }
    void cameraRawIsUpright()
    {
        QFETCH(quint16, orientation);
        const QString file = mediaPath(QStringLiteral("r%1.dng").arg(orientation));
        QVERIFY(EditFixtures::writeLinearDng(file, EditFixtures::brightnessImage(QSize(400, 300)),
                                             orientation));
        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        // Every row expects a landscape thumbnail with the same brightness code, whichever flag
        // the raw carries.
        QCOMPARE(thumbnail->width() > thumbnail->height(), true);
        QCOMPARE(EditFixtures::brightnessCode(*thumbnail), QStringLiteral("3210"));
        const auto full = orv::ImageIO::decodeFull(file);
        QVERIFY(full);
        // The viewer's route, a full decode turned by its reported orientation, must match the
        // thumbnail.
        QCOMPARE(EditFixtures::brightnessCode(
                     ThumbnailCache::orientedImage(full->image, full->orientation)),
                 QStringLiteral("3210"));
    }

    void orientedImageMapsEveryPixel()
    {
        // 3 x 2 pixels, all different, so that any misplaced pixel shows.
        QImage stored(3, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                stored.setPixel(x, y, qRgb(x * 80, y * 200, 7));
        const QImage six = ThumbnailCache::orientedImage(stored, 6);
        QCOMPARE(six.size(), QSize(2, 3));
        // The stored top row becomes the right column, read top to bottom.
        for (int x = 0; x < 3; ++x)
            QCOMPARE(six.pixel(1, x), stored.pixel(x, 0));
        const QImage eight = ThumbnailCache::orientedImage(stored, 8);
        // The stored top row becomes the left column, read bottom to top.
        for (int x = 0; x < 3; ++x)
            QCOMPARE(eight.pixel(0, 2 - x), stored.pixel(x, 0));
        const QImage five = ThumbnailCache::orientedImage(stored, 5);
        // Orientation 5 is a transpose: stored (x, y) lands at (y, x).
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(five.pixel(y, x), stored.pixel(x, y));
        // Values outside 1 to 8, here 9 and 0, return the image unchanged.
        QCOMPARE(ThumbnailCache::orientedImage(stored, 9), stored);
        QCOMPARE(ThumbnailCache::orientedImage(stored, 0), stored);
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("expected");
        // 4000x3000 fits into 800 as 800x600, 500x300 is under the limit and kept, and 1600x400
        // becomes 800x200.
        QTest::newRow("large JPEG") << "big.jpg" << QSize(4000, 3000) << QSize(800, 600);
        QTest::newRow("small JPEG not enlarged")
            << "small.jpg" << QSize(500, 300) << QSize(500, 300);
        QTest::newRow("PNG") << "p.png" << QSize(1600, 400) << QSize(800, 200);
    }
    void sizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, stored);
        QFETCH(QSize, expected);
        const QString file = mediaPath(name);
        QVERIFY(name.endsWith(".png") ? MediaFixtures::writePng(file, stored)
                                      : MediaFixtures::writeJpeg(file, stored));
        // The test requires these fixtures, written without an orientation, to read back as 1.
        QCOMPARE(ThumbnailCache::imageOrientation(file), 1u);
        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->size(), expected);
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(1));
    }

    void embeddedThumbnailIsUsed()
    {
        const QString file = mediaPath("camera.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(1600, 1200), 6u));
        QVERIFY(
            MediaFixtures::embedExifThumbnail(file, MediaFixtures::quadrantImage(QSize(160, 120))));
        const auto thumbnail = ThumbnailCache::generateThumbnail(file);
        QVERIFY(thumbnail);
        // The embedded picture, turned upright with the main image's orientation.
        QCOMPARE(thumbnail->size(), QSize(120, 160));
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(6));
    }

    void notAnImageGivesNothing()
    {
        const QString file = mediaPath("fake.jpg");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no picture here");
        f.close();
        QVERIFY(!ThumbnailCache::generateThumbnail(file));
        // A failed decode must leave no file at the thumbnail path.
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(file)));
    }

    // A media file changed after its thumbnail was made gets a new one.
    void staleThumbnailIsMadeAgain()
    {
        const QString file = mediaPath("edit.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(400, 300)));
        QVERIFY(ThumbnailCache::generateThumbnail(file));
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(file);
        // The photo is rewritten in portrait, so a reused thumbnail would keep the old 400x300
        // size.
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(300, 400)));
        QFile media(file);
        QVERIFY(media.open(QIODevice::ReadWrite));
        // The photo's time is set 5 seconds after the thumbnail's, so the thumbnail is older even
        // when both writes fall within the same second.
        QVERIFY(media.setFileTime(QFileInfo(thumbnail).lastModified().addSecs(5),
                                  QFileDevice::FileModificationTime));
        media.close();
        const auto again = ThumbnailCache::generateThumbnail(file);
        QVERIFY(again);
        QCOMPARE(again->size(), QSize(300, 400));
        // Not older than its media file, so the next call is a hit.
        QVERIFY(QFileInfo(thumbnail).lastModified() >= QFileInfo(file).lastModified());
    }

    // A thumbnail that no longer decodes is replaced instead of failing for ever.
    void damagedThumbnailIsMadeAgain_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("zero bytes") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a jpeg");
    }
    void damagedThumbnailIsMadeAgain()
    {
        QFETCH(QByteArray, content);
        const QString file = mediaPath("photo.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(400, 300)));
        // Passing true creates the cache folder, so the damaged file can be written at the exact
        // path.
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(file, true);
        QFile damaged(thumbnail);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(content);
        damaged.close();
        // The stored file does not decode, so the thumbnail is made again at the photo's 400x300
        // and overwrites it.
        const auto image = ThumbnailCache::generateThumbnail(file);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(400, 300));
        QVERIFY(QImage(thumbnail).size() == QSize(400, 300));
    }

    // The check of a caller that does not use the image: a current thumbnail is kept as it
    // stands (not decoded), any other is made; one that turns out damaged is made again
    // when its image is first needed.
    void ensureThumbnail_data()
    {
        QTest::addColumn<QByteArray>("cached"); // "-" for no cached file
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("kept");
        // Missing, empty and stale files are made anew; only a current file is kept as it stands,
        // even though its bytes are garbage.
        QTest::newRow("none") << QByteArray("-") << false << false;
        QTest::newRow("zero bytes") << QByteArray() << false << false;
        QTest::newRow("older than the photo") << QByteArray("not a jpeg") << true << false;
        QTest::newRow("current but damaged") << QByteArray("not a jpeg") << false << true;
    }
    void ensureThumbnail()
    {
        QFETCH(QByteArray, cached);
        QFETCH(bool, stale);
        QFETCH(bool, kept);
        const QString file = mediaPath("photo.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(400, 300)));
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(file, true);
        if (cached != "-") {
            QFile damaged(thumbnail);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(cached);
            damaged.flush();
            // The thumbnail's time is set 5 seconds before or after the photo's, to make it stale
            // or current.
            QVERIFY(damaged.setFileTime(QFileInfo(file).lastModified().addSecs(stale ? -5 : 5),
                                        QFileDevice::FileModificationTime));
        }
        // Every row returns true, the kept damaged file included, since ensureThumbnail does not
        // decode what it keeps.
        QVERIFY(ThumbnailCache::ensureThumbnail(file));
        QFile result(thumbnail);
        QVERIFY(result.open(QIODevice::ReadOnly));
        if (kept) {
            QCOMPARE(result.readAll(), cached);
            // The first call that needs the image finds the damage and replaces the file.
            const auto image = ThumbnailCache::generateThumbnail(file);
            QVERIFY(image);
            QCOMPARE(image->size(), QSize(400, 300));
        }
        // In every row the file on disk ends as a 400x300 picture.
        QCOMPARE(QImage(thumbnail).size(), QSize(400, 300));
    }

    void ensureThumbnailWritesNothingWhenTheCheckSaysNo()
    {
        const QString file = mediaPath("late.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(200, 100)));
        // A check that answers false makes ensureThumbnail return false, and no file is written.
        QVERIFY(!ThumbnailCache::ensureThumbnail(file, [] { return false; }));
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(file)));
    }

    void writesLeaveNoTemporaryFiles()
    {
        for (int i = 0; i < 5; ++i) {
            const QString file = mediaPath(QStringLiteral("t%1.jpg").arg(i));
            QVERIFY(MediaFixtures::writeJpeg(file, QSize(200, 100)));
            QVERIFY(ThumbnailCache::generateThumbnail(file));
        }
        const QDir folder(QFileInfo(ThumbnailCache::thumbnailPathFor(mediaPath("t0.jpg"))).path());
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // would be counted.
        const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden);
        // Exactly five entries, each ending in .jpg: one per photo and nothing else.
        QCOMPARE(entries.size(), 5);
        for (const QString& entry : entries)
            QVERIFY2(entry.endsWith(".jpg"), qPrintable(entry));
    }

    void nothingIsWrittenWhenTheCheckSaysNo()
    {
        const QString file = mediaPath("late.jpg");
        QVERIFY(MediaFixtures::writeJpeg(file, QSize(200, 100)));
        // The check only stops the disk write; the image is still made and returned.
        const auto image = ThumbnailCache::generateThumbnail(file, [] { return false; });
        QVERIFY(image); // still handed out from memory
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(file)));
    }

    void cacheSize()
    {
        const QString root = ThumbnailCache::thumbnailsDirectory();
        auto writeBytes = [&](const QString& relative, qint64 size) {
            const QString path = root + "/" + relative;
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        };
        // The expected total counts one.jpg and two.JPG only: 1048576 + 524288 = 1572864 bytes,
        // while preview.jpg and three.png add nothing.
        writeBytes("a/one.jpg", 1048576);
        writeBytes("b/two.JPG", 524288);
        writeBytes("b/preview.jpg", 999);
        writeBytes("b/three.png", 777);
        QCOMPARE(ThumbnailCache::cacheSizeBytes(), quint64(1572864));

        OrvManage manager(bareOptions());
        QSignalSpy published(&manager, &OrvManage::cacheSizeInMBChanged);
        manager.updateCacheSize();
        // The size is published without waiting; wait returns once the signal arrives, or fails at
        // its timeout.
        QVERIFY(published.wait());
        // 1572864 / 1048576 = 1.5.
        QCOMPARE(manager.cacheSizeInMB(), 1.5);

        manager.clearCache();
        // Clearing empties the root but keeps the folder itself, then publishes 0.
        QVERIFY(QDir(root).exists());
        QVERIFY(QDir(root).isEmpty());
        QVERIFY(published.wait());
        QCOMPARE(manager.cacheSizeInMB(), 0.0);
    }

    void clearingAMissingCacheReportsIt()
    {
        const QString root = ThumbnailCache::thumbnailsDirectory();
        QDir().mkpath(root + "/a");
        QFile file(root + "/a/three.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3 x 1048576 bytes, so the published size is 3.0.
        file.write(QByteArray(3 * 1048576, 'x'));
        file.close();
        OrvManage manager(bareOptions());
        QSignalSpy published(&manager, &OrvManage::cacheSizeInMBChanged);
        manager.updateCacheSize();
        QVERIFY(published.wait());
        QCOMPARE(manager.cacheSizeInMB(), 3.0);

        // With the root gone, clearCache fails; the failure is logged and the published size stays
        // at 3.0.
        QDir(root).removeRecursively();
        LogCapture log;
        manager.clearCache();
        QVERIFY(log.containsPrefix("Error clearing cache: "));
        // A short wait gives any late publication time to arrive before the size is checked.
        QTest::qWait(100);
        QCOMPARE(manager.cacheSizeInMB(), 3.0);
    }

private:
    static OrvManage::Options bareOptions()
    {
        OrvManage::Options options;
        // With StartUp::None the manager is built with no start-up option, as in the rating and
        // tag tests.
        options.startUp = OrvManage::StartUp::None;
        return options;
    }
    QString mediaPath(const QString& name) const { return m_media->path() + "/" + name; }

    // Created with the test object, so it lives across all tests; it is used only when
    // XDG_CACHE_HOME was not already set.
    QTemporaryDir m_home;
    // Replaced in each init, which deletes the previous test's media.
    std::unique_ptr<QTemporaryDir> m_media;
};

QTEST_MAIN(TestThumbnailCache)
#include "tst_thumbnailcache.moc"

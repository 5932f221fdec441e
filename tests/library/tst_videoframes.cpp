// Video frames: the poster time, sizes, rotation, thumbnails in the cache and failures.

#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "library/VideoFrames.h"
#include "platform/VideoDecoder.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestVideoFrames : public QObject {
    Q_OBJECT

private slots:
    // XDG_CACHE_HOME is set first, before any clip or thumbnail is made, to a folder inside the
    // temporary directory, and only when the environment does not already give one.
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
        // QSKIP inside initTestCase skips every test in the class, since none of them can run
        // without the clips.
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("the ffmpeg command is needed to make the test clips");
        // The clips are written once and shared by the later tests: one second of 1920x1080 at 10
        // fps, then a 960x540 clip with 90 degrees of rotation, a 0.2 s 2560x1440 clip at 5 fps,
        // and a one-second file with sound and no picture.
        QVERIFY(MediaFixtures::writeClip(path("landscape.mp4"), 1.0, QSize(1920, 1080), 10));
        QVERIFY(MediaFixtures::writeClip(path("portrait.mov"), 1.0, QSize(960, 540), 10, 90));
        QVERIFY(MediaFixtures::writeClip(path("uhd.mp4"), 0.2, QSize(2560, 1440), 5));
        QVERIFY(MediaFixtures::writeAudioOnly(path("sound.mp4"), 1.0));
    }

    // The rows pin a tenth of the duration, capped at one second: 5 s gives 0.5 and 0.3 s gives
    // 0.03, while 10 s and 60 s both stop at 1.0. An unknown (NaN) duration also gives 1.0.
    void posterTime_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("expected");
        QTest::newRow("10 s") << 10.0 << 1.0;
        QTest::newRow("60 s") << 60.0 << 1.0;
        QTest::newRow("5 s") << 5.0 << 0.5;
        QTest::newRow("0.3 s") << 0.3 << 0.03;
        QTest::newRow("unknown") << std::nan("") << 1.0;
    }
    void posterTime()
    {
        QFETCH(double, duration);
        QFETCH(double, expected);
        // QCOMPARE compares doubles fuzzily, so 0.3 / 10 need not match 0.03 to the last bit.
        QCOMPARE(orv::VideoDecoder::posterTime(duration), expected);
    }

    // The portrait clip stores 960x540 with a 90 degree turn, so the display size is the stored
    // size with width and height swapped.
    void probeReadsTheFacts()
    {
        const auto info = orv::VideoDecoder::probe(path("portrait.mov"));
        QVERIFY(info);
        QCOMPARE(info->storedSize, QSize(960, 540));
        QCOMPARE(info->displaySize, QSize(540, 960));
        QCOMPARE(info->rotationDegrees, 90);
        // The frame rate is rounded and the duration is allowed 0.1 s of slack; only the nominal
        // values of the clip are checked.
        QCOMPARE(qRound(info->frameRate), 10);
        QVERIFY2(qAbs(info->durationSeconds - 1.0) < 0.1,
                 qPrintable(QString::number(info->durationSeconds)));
        QVERIFY(!info->codecFourcc.isEmpty());
    }

    void probeReadsTheCreationDate()
    {
        const QString dated = path("dated.mp4");
        // The stream is copied unchanged into a new file, which differs from the original only by
        // its creation_time tag.
        QVERIFY(MediaFixtures::runFfmpeg({"-i", path("landscape.mp4"), "-c", "copy", "-metadata",
                                          "creation_time=2024-05-01T10:00:00Z", dated}));
        const auto info = orv::VideoDecoder::probe(dated);
        QVERIFY(info);
        QCOMPARE(info->creationDate,
                 std::optional<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)));
        // The untagged original must report no creation date, so the date cannot come from the
        // file system.
        QVERIFY(!orv::VideoDecoder::probe(path("landscape.mp4"))->creationDate);
    }

    // The frame is fitted inside a square box of the given side, keeping its aspect ratio and
    // never enlarged. 1920x1080 in 800 scales by 800/1920 to 800x450, and 2560x1440 in 2048 scales
    // by 0.8 to 2048x1152. 1920x1080 in 2048 stays as it is. The portrait clip is fitted by its
    // upright 540x960, giving 450x800.
    void frameSizes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("box");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("thumbnail of 1080p") << "landscape.mp4" << 800 << QSize(800, 450);
        QTest::newRow("preview of 1080p") << "landscape.mp4" << 2048 << QSize(1920, 1080);
        QTest::newRow("preview of 1440p") << "uhd.mp4" << 2048 << QSize(2048, 1152);
        QTest::newRow("portrait thumbnail") << "portrait.mov" << 800 << QSize(450, 800);
    }
    void frameSizes()
    {
        QFETCH(QString, file);
        QFETCH(int, box);
        QFETCH(QSize, expected);
        QString error;
        const auto frame = orv::VideoDecoder::frameAt(path(file), 0.1, QSize(box, box), &error);
        QVERIFY2(frame, qPrintable(error));
        QCOMPARE(frame->size(), expected);
    }

    // Clips as phones and screen recorders make them: tiny, odd, portrait, recorded upright
    // or turned by the track header, with and without sound. Each gets its thumbnail and its
    // preview, upright and fitted.
    void ordinaryClipsOfEveryShape_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("withSound");
        // Seven shapes, each with and without sound, give fourteen rows. The two rows added after
        // the loops are the only ones with a rotation.
        const QList<QSize> shapes{{120, 80},    {121, 81},   {360, 640}, {426, 240},
                                  {1080, 1920}, {1280, 720}, {64, 1000}};
        for (const QSize& shape : shapes)
            for (bool withSound : {false, true})
                QTest::addRow("%dx%d%s", shape.width(), shape.height(),
                              withSound ? " with sound" : "")
                    << shape << 0 << withSound;
        QTest::newRow("640x360 turned to portrait, with sound") << QSize(640, 360) << 90 << true;
        QTest::newRow("120x80 turned upside down") << QSize(120, 80) << 180 << false;
    }
    void ordinaryClipsOfEveryShape()
    {
        QFETCH(QSize, stored);
        QFETCH(int, rotation);
        QFETCH(bool, withSound);
        // The name carries size, rotation and sound, so each row writes its own file and cache
        // entry.
        const QString clip = path(QStringLiteral("shape-%1x%2-%3-%4.mp4")
                                      .arg(stored.width())
                                      .arg(stored.height())
                                      .arg(rotation)
                                      .arg(withSound));
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, stored, 10, rotation,
                                         withSound ? MediaFixtures::Sound::Aac
                                                   : MediaFixtures::Sound::None));
        // A quarter turn swaps width and height and a half turn keeps them: 640x360 at 90 degrees
        // is 360x640 upright.
        const QSize upright = rotation % 180 == 0 ? stored : stored.transposed();
        // The rotation is mapped to the EXIF orientation number that expectedUprightColors takes:
        // 90 gives 6, 180 gives 3 and no turn gives 1.
        const quint32 orientation = rotation == 90 ? 6 : rotation == 180 ? 3 : 1;

        const auto thumbnail = VideoFrames::generateVideoThumbnail(clip);
        QVERIFY(thumbnail);
        // Thumbnails are bounded by 800 on the longer side and only shrunk: 1080x1920 becomes
        // 450x800, while 426x240 stays as it is.
        const QSize fitted = upright.width() > 800 || upright.height() > 800
                                 ? upright.scaled(800, 800, Qt::KeepAspectRatio)
                                 : upright;
        // One pixel either way is allowed, so a scaled edge such as 64x1000 may come out as 51 or
        // 52 wide (64 times 0.8 is 51.2).
        QVERIFY2(
            qAbs(thumbnail->width() - fitted.width()) <= 1 &&
                qAbs(thumbnail->height() - fitted.height()) <= 1,
            qPrintable(QStringLiteral("%1x%2").arg(thumbnail->width()).arg(thumbnail->height())));
        // The colours of the four quadrants show that the turn was applied and in which direction,
        // which the size alone cannot show for a half turn.
        QCOMPARE(MediaFixtures::quadrantColors(*thumbnail),
                 MediaFixtures::expectedUprightColors(orientation));
        QVERIFY(QFileInfo::exists(ThumbnailCache::thumbnailPathFor(clip)));

        // No shape here is larger than the 2048 bound used for previews, so the preview must equal
        // the upright size exactly.
        const auto preview = VideoFrames::generateVideoPreview(clip);
        QVERIFY(preview);
        QCOMPARE(preview->size(), upright);
        QCOMPARE(MediaFixtures::quadrantColors(*preview),
                 MediaFixtures::expectedUprightColors(orientation));
    }

    // A copy that stopped half way, as an interrupted download or transfer leaves it: small
    // and portrait clips, with and without sound, give a poster frame or fail cleanly.
    void clipsCutShort_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("withSound");
        QTest::addColumn<QString>("container");
        // Three sizes, sound or none, and two containers give twelve rows.
        for (const QSize& size : {QSize(120, 80), QSize(121, 81), QSize(360, 640)})
            for (bool withSound : {false, true})
                for (const QString& container : {QStringLiteral("mp4"), QStringLiteral("mkv")})
                    QTest::addRow("%dx%d%s %s", size.width(), size.height(),
                                  withSound ? " with sound" : "", qPrintable(container))
                        << size << withSound << container;
    }
    void clipsCutShort()
    {
        QFETCH(QSize, size);
        QFETCH(bool, withSound);
        QFETCH(QString, container);
        const QString clip = path(QStringLiteral("cut-%1x%2-%3.%4")
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(withSound)
                                      .arg(container));
        QVERIFY(MediaFixtures::writeClip(clip, 1.0, size, 10, 0,
                                         withSound ? MediaFixtures::Sound::Aac
                                                   : MediaFixtures::Sound::None));
        QFile file(clip);
        // The file is cut to half its length in place, so its end, and any index there, is lost.
        QVERIFY(file.resize(file.size() / 2));
        QString error;
        // Either result is accepted: a frame of the full size, or no frame together with a message
        // that is not empty.
        const auto frame = orv::VideoDecoder::frameAt(clip, 0.1, QSize(800, 800), &error);
        if (frame)
            QCOMPARE(frame->size(), size);
        else
            QVERIFY(!error.isEmpty());
        const auto thumbnail = VideoFrames::generateVideoThumbnail(clip);
        // The cache file must exist exactly when a thumbnail came back, so a failure leaves no
        // file behind.
        QCOMPARE(bool(thumbnail), QFileInfo::exists(ThumbnailCache::thumbnailPathFor(clip)));
    }

    // MPEG transport streams (.mts, as camcorders and screen recorders write them) of half a
    // second to three seconds whose only keyframe is the first frame: the poster time lies
    // past it, and a stream without an index seeks to a packet after it.
    void singleKeyframeTransportStreams_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("withSound");
        // Three sizes, three lengths and sound or none give eighteen rows.
        for (const QSize& size : {QSize(120, 80), QSize(121, 81), QSize(360, 640)})
            for (double seconds : {0.5, 1.0, 3.0})
                for (bool withSound : {false, true})
                    QTest::addRow("%dx%d %.1f s%s", size.width(), size.height(), seconds,
                                  withSound ? " with sound" : "")
                        << size << seconds << withSound;
    }
    void singleKeyframeTransportStreams()
    {
        QFETCH(QSize, size);
        QFETCH(double, seconds);
        QFETCH(bool, withSound);
        const QString clip = path(QStringLiteral("one-keyframe-%1x%2-%3-%4.mts")
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(seconds)
                                      .arg(withSound));
        QVERIFY(MediaFixtures::writeClip(
            clip, seconds, size, 25, 0,
            withSound ? MediaFixtures::Sound::Aac : MediaFixtures::Sound::None, 1000));

        QString error;
        // The poster time is a tenth of the length: 0.05 s, 0.1 s or 0.3 s. At 25 fps frames are
        // 0.04 s apart, so even 0.05 s lies past the first frame.
        const double poster = orv::VideoDecoder::posterTime(seconds);
        const auto frame = orv::VideoDecoder::frameAt(clip, poster, QSize(800, 800), &error);
        QVERIFY2(frame, qPrintable(error));
        QCOMPARE(frame->size(), size);
        // Orientation 1 means no turn: these clips are written with rotation 0.
        QCOMPARE(MediaFixtures::quadrantColors(*frame), MediaFixtures::expectedUprightColors(1));

        // The captured log lines are printed if the thumbnail fails, to show why.
        LogCapture log;
        const auto thumbnail = VideoFrames::generateVideoThumbnail(clip);
        QVERIFY2(thumbnail, qPrintable(log.lines().join(u'\n')));
        // All three sizes fit within 800, so the thumbnail keeps the clip's own size.
        QCOMPARE(thumbnail->size(), size);
        QVERIFY(QFileInfo::exists(ThumbnailCache::thumbnailPathFor(clip)));
    }

    void rotatedClipComesOutUpright()
    {
        const auto frame = orv::VideoDecoder::frameAt(path("portrait.mov"), 0.1, QSize(800, 800));
        QVERIFY(frame);
        // Stored quadrants turned a quarter clockwise, as EXIF orientation 6 does.
        QCOMPARE(MediaFixtures::quadrantColors(*frame), MediaFixtures::expectedUprightColors(6));
    }

    // The clip lasts 0.2 s; asking for 30 s must still give a frame and not an error.
    void frameAfterTheEndGivesTheLastFrame()
    {
        QString error;
        const auto frame =
            orv::VideoDecoder::frameAt(path("uhd.mp4"), 30.0, QSize(800, 800), &error);
        QVERIFY2(frame, qPrintable(error));
    }

    void thumbnailLandsInTheCacheAndIsReused()
    {
        const QString video = path("landscape.mp4");
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(video);
        // Any file left by earlier tests is removed, so the first call has to decode and write.
        QFile::remove(thumbnail);
        const auto first = ThumbnailCache::generateThumbnail(video);
        QVERIFY(first);
        QCOMPARE(first->size(), QSize(800, 450));
        QVERIFY(QFileInfo::exists(thumbnail));
        const QDateTime written = QFileInfo(thumbnail).lastModified();
        // The pause lets a second write show a different modification time. An unchanged time
        // means the second call read the file from disk.
        QTest::qWait(20);
        const auto second = ThumbnailCache::generateThumbnail(video);
        QVERIFY(second);
        QCOMPARE(QFileInfo(thumbnail).lastModified(), written); // a disk hit, nothing written
    }

    // Both calls must fail, log a message that names the file, and leave no cache file behind.
    void audioOnlyFailsCleanly()
    {
        LogCapture log;
        const QString sound = path("sound.mp4");
        QVERIFY(!VideoFrames::generateVideoThumbnail(sound));
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(sound)));
        QVERIFY(log.containsPrefix("Failed to generate video thumbnail for sound.mp4: "));
        QVERIFY(!VideoFrames::generateVideoPreview(sound));
        QVERIFY(log.containsPrefix("Failed to generate video preview for sound.mp4: "));
    }

    void unreadableFileFails()
    {
        // The bytes are plain text under a Matroska name, so decoding fails on the content and not
        // on the extension.
        const QString broken = path("broken.mkv");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a video at all");
        file.close();
        QString error;
        QVERIFY(!orv::VideoDecoder::frameAt(broken, 1.0, QSize(800, 800), &error));
        QVERIFY(!error.isEmpty());
    }

    void previewOfAVideoAndOfAnImage()
    {
        OrvManage::Options options;
        // StartUp::None is passed so the manager is built with no start-up work before the preview
        // calls.
        options.startUp = OrvManage::StartUp::None;
        OrvManage manager(options);
        auto video = manager.getPreviewImage(QUrl::fromLocalFile(path("landscape.mp4")));
        // getPreviewImage returns an asynchronous result; waitForFinished blocks until it is
        // ready, before result() is read.
        video.waitForFinished();
        QVERIFY(video.result());
        // The video preview is 1920x1080 because that fits the 2048 bound and is not enlarged.
        QCOMPARE(video.result()->size(), QSize(1920, 1080));

        QVERIFY(MediaFixtures::writeJpeg(path("photo.jpg"), QSize(300, 200)));
        LogCapture log;
        // For an image the call still succeeds at the photo's own size, but it logs the warning
        // checked below.
        auto photo = manager.getPreviewImage(QUrl::fromLocalFile(path("photo.jpg")));
        photo.waitForFinished();
        QVERIFY(photo.result());
        QCOMPARE(photo.result()->size(), QSize(300, 200));
        QVERIFY(log.contains("⚠️ getPreviewImage called for image file - consider using "
                             "getImageForDisplay() instead"));
    }

private:
    // Every file name is resolved inside m_dir, which holds all the clips the tests write.
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // QTemporaryDir removes the folder and its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestVideoFrames)
#include "tst_videoframes.moc"

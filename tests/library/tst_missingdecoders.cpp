// Without the decoder module (a broken installation), videos, camera raw and HEIF files
// read as unreadable ones do: nothing is returned, the usual failure lines are printed,
// nothing crashes, and every other picture still reads.

#include "EditFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/Exporter.h"
#include "library/VideoFrames.h"
#include "platform/CameraRawInfo.h"
#include "platform/ExifAccess.h"
#include "platform/HeifEncoder.h"
#include "platform/ImageIO.h"
#include "platform/MediaDecoders.h"
#include "platform/VideoAsset.h"
#include "platform/VideoDecoder.h"

#include <QTemporaryDir>
#include <QTest>

class tst_MissingDecoders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void videosReadAsUnreadable();
    void heifReadsAsUnreadable();
    void cameraRawReadsAsUnreadable();
    void otherPicturesStillRead();

private:
    // Paths inside the per-run temporary directory; nothing in this test creates the missing/
    // subdirectory.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void tst_MissingDecoders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Points the decoder module at a file that is not there, before anything asks for the
    // decoders.
    orv::MediaDecoders::setModulePath(path(QStringLiteral("missing/orvanta-decoders.so")));
    // Registered before get() so the load failure's warning is expected; ignoreMessage also fails
    // the test if that warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^The decoders of videos, camera raw "
                                                           "and HEIF files could not be loaded")));
    // get() returns nothing once loading fails, and every later test runs in that state.
    QVERIFY(!orv::MediaDecoders::get());
}

void tst_MissingDecoders::videosReadAsUnreadable()
{
    // The clip is made by the external ffmpeg command, so the test is skipped without it.
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("the ffmpeg command is needed to make the test clip");
    const QString clip = path(QStringLiteral("clip.mp4"));
    QVERIFY(MediaFixtures::writeClip(clip, 1.0, QSize(64, 48)));

    QString error;
    // Each failing call must fill in an error text; it is cleared between calls so the second
    // check sees a fresh message.
    QVERIFY(!orv::VideoDecoder::probe(clip, &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!orv::VideoDecoder::frameAt(clip, 0.0, QSize(64, 64), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!orv::VideoAsset::read(clip));

    LogCapture log;
    QVERIFY(!VideoFrames::generateVideoThumbnail(clip));
    QVERIFY(!VideoFrames::generateVideoPreview(clip));
    // The expected lines embed the error from frameAt, so thumbnail and preview must fail with
    // that same message and the clip's file name.
    QCOMPARE(log.lines(), QStringList({"Failed to generate video thumbnail for clip.mp4: " + error,
                                       "Failed to generate video preview for clip.mp4: " + error}));
}

void tst_MissingDecoders::heifReadsAsUnreadable()
{
    const QString photo = path(QStringLiteral("photo.heic"));
    // Skipped when the fixture cannot write a HEIF file here.
    if (!MediaFixtures::writeHeic(photo, QSize(64, 48)))
        QSKIP("libheif has no HEVC encoder here");
    QVERIFY(!orv::ImageIO::decodeThumbnail(photo, 32));
    QVERIFY(!orv::ImageIO::decodeFull(photo));
    QVERIFY(!orv::ExifAccess::readExif(photo));
    QVERIFY(!orv::HeifEncoder::topLevelImageCount(photo));
    QVERIFY(!orv::HeifEncoder::canEncodeHevc());
    QString error;
    // Encoding fails too and must say why.
    QVERIFY(!orv::HeifEncoder::encode(MediaFixtures::quadrantImage(QSize(8, 8)), 80, photo, {},
                                      &error));
    QVERIFY(!error.isEmpty());
}

void tst_MissingDecoders::cameraRawReadsAsUnreadable()
{
    const QString raw = path(QStringLiteral("shot.dng"));
    // The DNG is written by a fixture, so the raw file exists whatever the decoders do.
    QVERIFY(EditFixtures::writeLinearDng(raw, EditFixtures::brightnessImage(QSize(60, 40)), 1));
    QVERIFY(!orv::CameraRawInfo::read(raw));
    QVERIFY(!orv::ImageIO::decodeThumbnail(raw, 32));
    QVERIFY(!orv::ImageIO::decodeFull(raw));
    // Exporting a raw source fails as well, instead of producing an image.
    QVERIFY(!Exporter::exportSourceImage(raw, 2048));
}

void tst_MissingDecoders::otherPicturesStillRead()
{
    const QString photo = path(QStringLiteral("photo.jpg"));
    QVERIFY(MediaFixtures::writeJpeg(photo, QSize(64, 48)));
    // A JPEG still decodes fully and keeps its 64x48 size.
    const std::optional<orv::DecodedImage> decoded = orv::ImageIO::decodeFull(photo);
    QVERIFY(decoded);
    QCOMPARE(decoded->image.size(), QSize(64, 48));
}

QTEST_GUILESS_MAIN(tst_MissingDecoders)
#include "tst_missingdecoders.moc"

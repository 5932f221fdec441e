#include "MediaFixtures.h"
#include "platform/VideoDecoder.h"
#include "platform/decoders/MediaInput.h"

#include <QTemporaryDir>
#include <QTest>

// What every video reader opens: frames within the limit decode, a still picture dressed as
// a video that declares more is refused before it is decoded.
class tst_MediaInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frameLimit_data();
    void frameLimit();

private:
    QTemporaryDir m_dir;
};

void tst_MediaInput::initTestCase()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_MediaInput::frameLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("decodes");
    // 84.9 megapixels in a few kilobytes: a lossless WebP of one colour.
    QTest::newRow("12766x6648 WebP named .mp4") << QSize(12766, 6648) << false;
    QTest::newRow("8200x8192, just above") << QSize(8200, 8192) << false;
    QTest::newRow("7680x4320, 8K") << QSize(7680, 4320) << true;
    QTest::newRow("640x480") << QSize(640, 480) << true;
}

void tst_MediaInput::frameLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, decodes);
    const QString path =
        m_dir.filePath(QStringLiteral("%1x%2.mp4").arg(size.width()).arg(size.height()));
    QVERIFY(MediaFixtures::runFfmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=0x3366CC:s=%1x%2").arg(size.width()).arg(size.height()),
         "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1", "-f", "webp", path}));
    QCOMPARE(orv::MediaInput::exceedsFrameLimit(size.width(), size.height()), !decodes);

    QString error;
    const auto frame = orv::VideoDecoder::frameAt(path, 0.0, QSize(800, 800), &error);
    QCOMPARE(bool(frame), decodes);
    if (decodes)
        QCOMPARE(frame->size(),
                 size.width() > 800 ? size.scaled(800, 800, Qt::KeepAspectRatio) : size);
    else
        QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(tst_MediaInput)
#include "tst_mediainput.moc"

// FFmpeg, LibRaw and libheif, with the hundred libraries behind them, are loaded with the
// decoder module when the first video, camera raw or HEIF file is read: a start that shows
// a window and reads none of them maps none of them. Nor does it map the player module with
// Qt Multimedia and its sound libraries, or load Qt's image format plugins (and libtiff,
// libwebp... behind them), which Qt loads all at once to read a PNG.

#include "EngineFixtures.h"
#include "LibraryFixtures.h"
#include "MediaFixtures.h"
#include "app/ContentView.h"
#include "app/OrvantaApp.h"
#include "library/VideoFrames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// The decoder module and the libraries only it needs. libheif is left out: the test
// fixtures write HEIC files through it themselves.
const QStringList& decoderLibraries()
{
    static const QStringList names = {"orvanta-decoders.so", "libavformat.so", "libavcodec.so",
                                      "libswscale.so", "libraw.so"};
    return names;
}

const QStringList& playerLibraries()
{
    static const QStringList names = {"orvanta-player.so", "libQt6Multimedia.so",
                                      "libQt6MultimediaWidgets.so", "libpulse.so"};
    return names;
}

QString processMaps()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll())
                                          : QStringLiteral("(maps unreadable)/");
}

// Those of the libraries mapped into this process now.
QStringList mappedOf(const QStringList& libraries)
{
    const QString maps = processMaps();
    QStringList mapped;
    for (const QString& name : libraries)
        if (maps.contains(QLatin1Char('/') + name))
            mapped << name;
    return mapped;
}

QStringList mappedDecoderLibraries()
{
    return mappedOf(decoderLibraries()) + mappedOf(playerLibraries());
}

// The image format plugins mapped into this process now.
QStringList mappedImageFormatPlugins()
{
    QStringList mapped;
    for (const QString& line : processMaps().split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("/imageformats/")))
            mapped << line.section(QLatin1Char('/'), -1);
    mapped.removeDuplicates();
    return mapped;
}

} // namespace

class tst_DecoderLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowComesUpWithoutDecoders();
    void firstVideoLoadsThem();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ResourceSandbox> m_noModels;
    std::unique_ptr<OrvantaApp> m_app;
};

void tst_DecoderLoading::initTestCase()
{
    ensurePrivateHome();
    m_noModels = std::make_unique<ResourceSandbox>();
    QVERIFY(m_dir.isValid());
}

void tst_DecoderLoading::cleanupTestCase()
{
    m_app.reset();
}

void tst_DecoderLoading::windowComesUpWithoutDecoders()
{
    QVERIFY2(mappedDecoderLibraries().isEmpty(),
             qPrintable("mapped before start: " + mappedDecoderLibraries().join(", ")));
    QVERIFY2(mappedImageFormatPlugins().isEmpty(),
             qPrintable("mapped before start: " + mappedImageFormatPlugins().join(", ")));
    OrvantaApp::Options options;
    options.manager.startUp = OrvManage::StartUp::None;
    options.runLaunchChecks = false;
    options.updateServerURL = QStringLiteral("http://127.0.0.1:9");
    m_app = std::make_unique<OrvantaApp>(options);
    ContentView* window = m_app->openMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100);
    QVERIFY2(mappedDecoderLibraries().isEmpty(),
             qPrintable("mapped with the window shown: " + mappedDecoderLibraries().join(", ")));
    QVERIFY2(mappedImageFormatPlugins().isEmpty(),
             qPrintable("mapped with the window shown: " + mappedImageFormatPlugins().join(", ")));
}

void tst_DecoderLoading::firstVideoLoadsThem()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    const QString clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(MediaFixtures::writeClip(clip, 1.0, QSize(64, 48)));
    QVERIFY(mappedDecoderLibraries().isEmpty());
    const std::optional<QImage> thumbnail = VideoFrames::generateVideoThumbnail(clip);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->size(), QSize(64, 48));
    QCOMPARE(mappedOf(decoderLibraries()), decoderLibraries());
    QCOMPARE(mappedOf(playerLibraries()), QStringList());
}

QTEST_MAIN(tst_DecoderLoading)
#include "tst_decoderloading.moc"

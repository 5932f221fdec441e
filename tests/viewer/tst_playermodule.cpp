// The video player lives in orvanta-player.so, loaded when the first video is played, so
// that Qt Multimedia and the libraries behind it stay out of every start. Without the
// module the pane says the video cannot be played, and plays it once the module is there.

#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaFixtures.h"
#include "library/OrvManage.h"
#include "viewer/VideoPlayback.h"
#include "viewer/VideoPlayerContainer.h"
#include "viewer/VideoPlayerControlView.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

bool multimediaMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray all = maps.readAll();
    return all.contains("/libQt6Multimedia.so") || all.contains("/orvanta-player.so");
}

} // namespace

class tst_PlayerModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void withoutTheModuleTheVideoCannotBePlayed();
    void theModuleIsLoadedByTheFirstVideoPlayed();
    void theModulesPlayerReportsAFileItCannotPlay();

private:
    VideoPlayerControlView* play(const QString& file);

    QTemporaryDir m_dir;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<QWidget> m_host;
};

void tst_PlayerModule::initTestCase()
{
    ensurePrivateHome();
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("the ffmpeg command is needed to make the test clip");
    QVERIFY(MediaFixtures::writeClip(m_dir.filePath("clip.mp4"), 1.0, QSize(320, 180)));
    // A damaged movie: the first two sync bytes of a transport stream, then nothing a player
    // can read. (A file that is no movie at all never reaches the player.)
    QByteArray damaged(4096, 'x');
    damaged[0] = damaged[188] = 0x47;
    QFile broken(m_dir.filePath("broken.mp4"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(damaged);
    QVERIFY(!multimediaMapped());
}

void tst_PlayerModule::cleanup()
{
    m_host.reset();
    m_manager.reset();
}

VideoPlayerControlView* tst_PlayerModule::play(const QString& file)
{
    m_manager = bareManager();
    m_host = std::make_unique<QWidget>();
    m_host->resize(800, 600);
    auto* pane = new VideoPlayerControlView(QUrl::fromLocalFile(m_dir.filePath(file)), *m_manager,
                                            m_host.get());
    pane->resize(800, 600);
    m_host->show();
    if (!QTest::qWaitForWindowExposed(m_host.get()))
        return nullptr;
    pane->startPlayback();
    return pane;
}

void tst_PlayerModule::withoutTheModuleTheVideoCannotBePlayed()
{
    VideoPlayback::setModulePath(m_dir.filePath("missing/orvanta-player.so"));
    LogCapture log;
    VideoPlayerControlView* pane = play(QStringLiteral("clip.mp4"));
    QVERIFY(pane);
    QVERIFY(pane->container());
    QVERIFY(!pane->container()->playerView());
    QTRY_VERIFY(pane->failureLabel()->isVisible());
    const QStringList lines =
        linesStartingWith(log.lines(), QStringLiteral("Error playing video: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("orvanta-player.so")), qPrintable(lines.first()));
    // The preview and the way back stay.
    pane->backToThumbnailAction()->trigger();
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
    QVERIFY(!multimediaMapped());
}

void tst_PlayerModule::theModuleIsLoadedByTheFirstVideoPlayed()
{
    VideoPlayback::setModulePath(QString());
    LogCapture log;
    VideoPlayerControlView* pane = play(QStringLiteral("clip.mp4"));
    QVERIFY(pane);
    QVERIFY(pane->container()->playerView());
    QVERIFY(multimediaMapped());
    QTRY_VERIFY_WITH_TIMEOUT(pane->isSizeReady(), 10000);
    QCOMPARE(pane->container()->videoSize(), QSizeF(320, 180));
    // The module's player reports its first frame through the pane's binding.
    (void)QTest::qWaitFor(
        [&] { return pane->isPlayerReady() || pane->failureLabel()->isVisible(); }, 10000);
    if (!pane->isPlayerReady())
        QSKIP("no media backend plays video here");
    QTRY_COMPARE_WITH_TIMEOUT(pane->state(), VideoPlayerControlView::State::playing, 5000);
    QVERIFY(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).isEmpty());
    // Going back destroys the module's player at once.
    QPointer<QWidget> player = pane->container()->playerWidget();
    pane->backToThumbnailAction()->trigger();
    QVERIFY(!player);
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
}

// A failure of the module's player reaches the pane through the module's boundary: said
// once on the console and in the pane.
void tst_PlayerModule::theModulesPlayerReportsAFileItCannotPlay()
{
    VideoPlayback::setModulePath(QString());
    LogCapture log;
    VideoPlayerControlView* pane = play(QStringLiteral("broken.mp4"));
    QVERIFY(pane);
    QVERIFY(pane->container()->playerView());
    QTRY_VERIFY_WITH_TIMEOUT(pane->failureLabel()->isVisible(), 10000);
    QTest::qWait(300);
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).size(), 1);
}

QTEST_MAIN(tst_PlayerModule)
#include "tst_playermodule.moc"

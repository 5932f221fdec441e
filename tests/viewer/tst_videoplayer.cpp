// The video pane of the inline viewer on clips made with ffmpeg: its states, the fitted
// size (rotated clips in their display orientation), failures, and playing to the end
// where a media backend can run here.
#include "common/HostileFiles.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaFixtures.h"
#include "library/MediaTypes.h"
#include "viewer/InlineDetailView.h"
#include "viewer/VideoPlayerContainer.h"
#include "viewer/VideoPlayerControlView.h"
#include "viewer/player/VideoPlayerView.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVideoWidget>
#include <QtTest>

namespace {

// Keeps every object given the watched parent from now on.
struct ChildRecorder : QObject {
    explicit ChildRecorder(QObject* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            children.append(static_cast<QChildEvent*>(event)->child());
        return false;
    }
    QList<QPointer<QObject>> children;
};

} // namespace

class tst_VideoPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fittedSize_data();
    void fittedSize();
    void paneStates();
    void doubleClickStartsThenToggles();
    void rotatedClipIsFittedUpright();
    void unreadableSizeKeepsSixteenByNine();
    void fileWithoutPictureNeverLeavesTheUserStuck();
    void failingSoundLeavesThePicture();
    void repeatedSoundFailureRebuildsOnce();
    void unplayableFileIsSaidInThePane();
    void listsNamedAsMoviesNeverReachThePlayer_data();
    void listsNamedAsMoviesNeverReachThePlayer();
    void playsToTheEnd();
    void clipTableCoversEveryListedContainer();
    void everyListedContainerPlays_data();
    void everyListedContainerPlays();
    void anotherVideoGetsAFreshPane();
    void fullScreenCanBeLeft_data();
    void fullScreenCanBeLeft();
    void spacePlaysAndPausesInTheViewer();
    void playerButtonsAreInTheTabOrder();

private:
    VideoPlayerControlView* showPane(const QString& file, QSize size = QSize(800, 600));
    // Starts the pane's clip and returns the view whose player plays it.
    static VideoPlayerView* startWithSound(VideoPlayerControlView* pane);
    // The pane's player, made from the code this test links.
    static VideoPlayerView* playerOf(VideoPlayerControlView* pane)
    {
        return static_cast<VideoPlayerView*>(pane->container()->playerView());
    }
    QUrl url(const QString& file) const { return QUrl::fromLocalFile(m_dir.filePath(file)); }
    // Starts `file` in a pane and waits for its first frame; false, with the player's reason
    // in `why`, when it fails or no frame comes.
    bool showsAFrame(const QString& file, QString* why);

    QTemporaryDir m_dir;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<QWidget> m_host;
};

void tst_VideoPlayer::initTestCase()
{
    ensurePrivateHome();
    VideoPlayback::setFactory(&VideoPlayerView::create);
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("the ffmpeg command is needed to make the test clips");
    QVERIFY(MediaFixtures::writeClip(m_dir.filePath("clip.mp4"), 1.0, QSize(320, 180)));
    QVERIFY(MediaFixtures::writeClip(m_dir.filePath("second.mp4"), 1.0, QSize(160, 120)));
    QVERIFY(MediaFixtures::writeClip(m_dir.filePath("portrait.mp4"), 1.0, QSize(320, 180), 25, 90));
    QVERIFY(MediaFixtures::writeAudioOnly(m_dir.filePath("sound.mp4"), 1.0));
    QVERIFY(
        MediaFixtures::writeClipWithSound(m_dir.filePath("withsound.mp4"), 1.0, QSize(320, 180)));
    // A damaged movie: the first two sync bytes of a transport stream, then nothing a player
    // can read. (A file that is no movie at all never reaches the player.)
    QByteArray damaged(4096, 'x');
    damaged[0] = damaged[188] = 0x47;
    QFile broken(m_dir.filePath("broken.mp4"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(damaged);
}

void tst_VideoPlayer::init()
{
    m_manager = bareManager();
}

void tst_VideoPlayer::cleanup()
{
    m_host.reset();
    m_manager.reset();
}

VideoPlayerView* tst_VideoPlayer::startWithSound(VideoPlayerControlView* pane)
{
    pane->startPlayback();
    return playerOf(pane);
}

VideoPlayerControlView* tst_VideoPlayer::showPane(const QString& file, QSize size)
{
    m_host = std::make_unique<QWidget>();
    m_host->resize(size);
    auto* pane = new VideoPlayerControlView(url(file), *m_manager, m_host.get());
    pane->resize(size);
    m_host->show();
    if (!QTest::qWaitForWindowExposed(m_host.get()))
        return nullptr;
    return pane;
}

void tst_VideoPlayer::fittedSize_data()
{
    QTest::addColumn<QSizeF>("video");
    QTest::addColumn<QSizeF>("available");
    QTest::addColumn<QSizeF>("expected");

    QTest::newRow("16:9 before the size is known")
        << QSizeF(16, 9) << QSizeF(800, 600) << QSizeF(800, 450);
    QTest::newRow("portrait in a landscape pane")
        << QSizeF(1080, 1920) << QSizeF(1600, 900) << QSizeF(900 * 1080.0 / 1920, 900);
    QTest::newRow("wide in a tall pane") << QSizeF(400, 100) << QSizeF(300, 900) << QSizeF(300, 75);
    QTest::newRow("same shape fills") << QSizeF(4, 3) << QSizeF(800, 600) << QSizeF(800, 600);
}

void tst_VideoPlayer::fittedSize()
{
    QFETCH(QSizeF, video);
    QFETCH(QSizeF, available);
    QFETCH(QSizeF, expected);
    QCOMPARE(VideoPlayerContainer::fittedSize(video, available), expected);
}

void tst_VideoPlayer::paneStates()
{
    VideoPlayerControlView* pane = showPane("clip.mp4");
    QVERIFY(pane);
    // Preview: the play disc at once, the still frame once the manager has made it.
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
    QVERIFY(pane->playButton()->isVisible());
    QVERIFY(!pane->backToThumbnailAction()->isVisible());
    QVERIFY(!pane->container());
    QTRY_VERIFY_WITH_TIMEOUT(pane->thumbnailImage().has_value(), 10000);
    QCOMPARE(pane->thumbnailImage()->size(), QSize(320, 180));

    // Play: the player is made and asked to play, out of sight until it is ready.
    pane->playButton()->click();
    QVERIFY(pane->showPlayer());
    QVERIFY(pane->isPlaying());
    QVERIFY(pane->container());
    QVERIFY(playerOf(pane)->player());
    QVERIFY(!pane->playButton()->isVisible());
    QVERIFY(pane->backToThumbnailAction()->isVisible());
    QCOMPARE(pane->backToThumbnailAction()->text(), QStringLiteral("Back to Thumbnail"));
    QTRY_VERIFY_WITH_TIMEOUT(pane->isSizeReady(), 10000);
    QCOMPARE(pane->container()->videoSize(), QSizeF(320, 180));

    // Back: everything reset and the player gone at once.
    QPointer<VideoPlayerView> player = playerOf(pane);
    pane->backToThumbnailAction()->trigger();
    QVERIFY(!player);
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
    QVERIFY(!pane->isPlaying() && !pane->isPlayerReady() && !pane->isSizeReady());
    QVERIFY(!pane->container());
    QVERIFY(pane->playButton()->isVisible());
    QVERIFY(!pane->backToThumbnailAction()->isVisible());
}

void tst_VideoPlayer::doubleClickStartsThenToggles()
{
    VideoPlayerControlView* pane = showPane("clip.mp4");
    QVERIFY(pane);
    QTest::mouseDClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(pane->state(), VideoPlayerControlView::State::loading);
    QVERIFY(pane->isPlaying());
    pane->togglePlayback();
    QVERIFY(!pane->isPlaying());
    QVERIFY(pane->showPlayer());
    pane->togglePlayback();
    QVERIFY(pane->isPlaying());
}

void tst_VideoPlayer::rotatedClipIsFittedUpright()
{
    VideoPlayerControlView* pane = showPane("portrait.mp4", QSize(800, 600));
    QVERIFY(pane);
    pane->startPlayback();
    QTRY_VERIFY_WITH_TIMEOUT(pane->isSizeReady(), 10000);
    // Stored 320x180, turned 90 degrees: shown 180x320, full pane height.
    QCOMPARE(pane->container()->videoSize(), QSizeF(180, 320));
    // A tall picture over the whole height above the control bar, centred.
    const int bar = playerOf(pane)->controlBarHeight();
    const QRectF picture = pane->container()->pictureRect();
    QCOMPARE(picture.height(), 600.0 - bar);
    QCOMPARE(picture.width(), (600.0 - bar) * 180 / 320);
    QCOMPARE(picture.center().x(), 400.0);
    const QRect player = pane->container()->playerWidget()->geometry();
    QCOMPARE(player.height(), 600);
    QCOMPARE(player.center().x(), pane->container()->rect().center().x());
}

void tst_VideoPlayer::unreadableSizeKeepsSixteenByNine()
{
    LogCapture log;
    VideoPlayerControlView* pane = showPane("broken.mp4");
    QVERIFY(pane);
    pane->startPlayback();
    // Until the size is known the player is framed 16:9.
    QCOMPARE(pane->container()->videoSize(), QSizeF(16, 9));
    QTRY_VERIFY_WITH_TIMEOUT(pane->isSizeReady(), 10000);
    QCOMPARE(pane->container()->videoSize(), QSizeF(16, 9));
    const int bar = playerOf(pane)->controlBarHeight();
    QVERIFY(bar < 150);
    QCOMPARE(pane->container()->pictureRect().size(), QSizeF(800, 450));
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Error loading video size: ")).size(),
             1);
}

void tst_VideoPlayer::fileWithoutPictureNeverLeavesTheUserStuck()
{
    LogCapture log;
    VideoPlayerControlView* pane = showPane("sound.mp4");
    QVERIFY(pane);
    pane->startPlayback();
    QTRY_VERIFY_WITH_TIMEOUT(
        !linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).isEmpty(), 10000);
    QTest::qWait(300);
    // Said once; the size never settles, so the preview stays, and the way back works.
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).size(), 1);
    QVERIFY(!pane->isSizeReady());
    QCOMPARE(pane->state(), VideoPlayerControlView::State::loading);
    QVERIFY(pane->backToThumbnailAction()->isVisible());
    QVERIFY(pane->failureLabel()->isVisible());
    pane->backToThumbnailAction()->trigger();
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
}

void tst_VideoPlayer::failingSoundLeavesThePicture()
{
    LogCapture log;
    VideoPlayerControlView* pane = showPane("withsound.mp4");
    QVERIFY(pane);
    VideoPlayerView* view = startWithSound(pane);
    QPointer<QMediaPlayer> first = view->player();
    QVERIFY(first->audioOutput());
    // Where no sound device works, the backend's pipeline stops with this error. Every sound
    // device here falls back to a silent one, so the test reports the error as the backend
    // does there.
    emit first->errorOccurred(QMediaPlayer::ResourceError,
                              QStringLiteral("Internal data stream error."));
    QTRY_VERIFY(!first);
    QVERIFY(view->player());
    QVERIFY(!view->player()->audioOutput());
    QVERIFY(pane->isPlaying());
    QCOMPARE(view->player()->source(), url("withsound.mp4"));
    QVERIFY(!pane->failureLabel()->isVisible());
    QVERIFY(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).isEmpty());

    QMediaPlayer* player = view->player();
    (void)QTest::qWaitFor(
        [&] { return pane->isPlayerReady() || player->error() != QMediaPlayer::NoError; }, 10000);
    if (!pane->isPlayerReady())
        QSKIP("no media backend plays video here");
    QTRY_COMPARE_WITH_TIMEOUT(pane->state(), VideoPlayerControlView::State::playing, 5000);
    QVERIFY(!pane->failureLabel()->isVisible());
}

void tst_VideoPlayer::repeatedSoundFailureRebuildsOnce()
{
    LogCapture log;
    VideoPlayerControlView* pane = showPane("withsound.mp4");
    QVERIFY(pane);
    VideoPlayerView* view = startWithSound(pane);
    QPointer<QMediaPlayer> first = view->player();
    QVERIFY(first->audioOutput());
    // Every player the view makes is its child: record each one as it is added.
    ChildRecorder made(view);
    // The backend reports twice before the silent player has been made.
    emit first->errorOccurred(QMediaPlayer::ResourceError,
                              QStringLiteral("Internal data stream error."));
    emit first->errorOccurred(QMediaPlayer::ResourceError,
                              QStringLiteral("Internal data stream error."));
    QTRY_VERIFY(!first);
    QTest::qWait(200);
    // One rebuild, and the silent player it made is the one that stays.
    QCOMPARE(made.children.size(), 1);
    QVERIFY(made.children.first());
    QCOMPARE(made.children.first().data(), static_cast<QObject*>(view->player()));
    QMediaPlayer* silent = view->player();
    QVERIFY(!silent->audioOutput());
    QVERIFY(pane->isPlaying());
    QCOMPARE(silent->source(), url("withsound.mp4"));
    QVERIFY(!pane->failureLabel()->isVisible());
    QVERIFY(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).isEmpty());
}

void tst_VideoPlayer::unplayableFileIsSaidInThePane()
{
    LogCapture log;
    VideoPlayerControlView* pane = showPane("broken.mp4");
    QVERIFY(pane);
    QVERIFY(!pane->failureLabel()->isVisible());
    pane->startPlayback();
    QTRY_VERIFY_WITH_TIMEOUT(pane->failureLabel()->isVisible(), 10000);
    QCOMPARE(pane->failureLabel()->text(), QStringLiteral("This video cannot be played."));
    QVERIFY(pane->rect().contains(pane->failureLabel()->geometry()));
    // Tried without sound before giving up; the console still says why, once.
    QVERIFY(!playerOf(pane)->player()->audioOutput());
    QTest::qWait(300);
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")).size(), 1);
    QCOMPARE(pane->state(), VideoPlayerControlView::State::loading);

    // Back to the preview: the message goes, and a new attempt says it again.
    pane->backToThumbnailAction()->trigger();
    QVERIFY(!pane->failureLabel()->isVisible());
    pane->startPlayback();
    QVERIFY(!pane->failureLabel()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(pane->failureLabel()->isVisible(), 10000);
}

void tst_VideoPlayer::listsNamedAsMoviesNeverReachThePlayer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("HLS master playlist naming itself")
        << "x.mp4" << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nx.mp4\n");
    QTest::newRow("ffconcat list naming itself")
        << "self.mov" << QByteArray("ffconcat version 1.0\nfile self.mov\n");
    QTest::newRow("words") << "words.mp4" << QByteArray(4096, 'x');
}

void tst_VideoPlayer::listsNamedAsMoviesNeverReachThePlayer()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFile file(m_dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
    file.close();

    LogCapture log;
    VideoPlayerControlView* pane = showPane(name);
    QVERIFY(pane);
    pane->startPlayback();
    // No player is made for it: the media backend would follow the list, to itself.
    QVERIFY(pane->container());
    QVERIFY(!pane->container()->playerView());
    QTRY_VERIFY_WITH_TIMEOUT(pane->failureLabel()->isVisible(), 5000);
    QCOMPARE(pane->failureLabel()->text(), QStringLiteral("This video cannot be played."));
    QTest::qWait(200);
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("Error playing video: ")),
             QStringList{QStringLiteral("Error playing video: The file is not a movie")});
    QCOMPARE(pane->state(), VideoPlayerControlView::State::loading);
    pane->backToThumbnailAction()->trigger();
    QCOMPARE(pane->state(), VideoPlayerControlView::State::preview);
    QVERIFY(!pane->failureLabel()->isVisible());
}

void tst_VideoPlayer::playsToTheEnd()
{
    VideoPlayerControlView* pane = showPane("clip.mp4");
    QVERIFY(pane);
    pane->startPlayback();
    QMediaPlayer* player = playerOf(pane)->player();
    (void)QTest::qWaitFor(
        [&] { return pane->isPlayerReady() || player->error() != QMediaPlayer::NoError; }, 10000);
    if (!pane->isPlayerReady())
        QSKIP(qPrintable(QStringLiteral("no media backend plays video here: ") +
                         (player->errorString().isEmpty() ? QStringLiteral("no frame arrived")
                                                          : player->errorString())));
    QTRY_COMPARE_WITH_TIMEOUT(pane->state(), VideoPlayerControlView::State::playing, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!pane->isPlaying(), 10000);
    // Paused on the last frame, not stopped.
    QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
    QVERIFY(player->position() >= player->duration() - 100);
    // A double click asks it to play again.
    QTest::mouseDClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(pane->isPlaying());
    QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
}

bool tst_VideoPlayer::showsAFrame(const QString& file, QString* why)
{
    VideoPlayerControlView* pane = showPane(file);
    if (!pane) {
        *why = QStringLiteral("the window was not shown");
        return false;
    }
    pane->startPlayback();
    (void)QTest::qWaitFor(
        [&] { return pane->isPlayerReady() || pane->failureLabel()->isVisible(); }, 15000);
    if (pane->isPlayerReady())
        return true;
    // The player that failed may have been replaced by one without sound; ask the current one.
    VideoPlayerView* view = playerOf(pane);
    const QString error = view && view->player() ? view->player()->errorString() : QString();
    *why = error.isEmpty() ? QStringLiteral("no frame arrived") : error;
    return false;
}

void tst_VideoPlayer::clipTableCoversEveryListedContainer()
{
    QSet<QString> covered;
    for (const MediaFixtures::ContainerClip& clip : MediaFixtures::containerClips())
        covered << QFileInfo(clip.name).suffix();
    // RED and Blackmagic RAW are listed for their owners' sake; no tool here writes them.
    const QSet<QString> unwritable = {"r3d", "braw"};
    for (const QString& extension : MediaTypes::supportedVideoExtensions())
        QVERIFY2(covered.contains(extension) || unwritable.contains(extension),
                 qPrintable(extension));
}

void tst_VideoPlayer::everyListedContainerPlays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    for (const MediaFixtures::ContainerClip& clip : MediaFixtures::containerClips()) {
        if (MediaTypes::isVideoFile(clip.name))
            QTest::newRow(clip.row) << clip.name << clip.encoding;
    }
}

void tst_VideoPlayer::everyListedContainerPlays()
{
    // Where no media backend plays even an MP4 there is nothing to tell apart; where one
    // does, a listed container it cannot play means a plugin is missing.
    static const std::optional<QString> noBackend = [this]() -> std::optional<QString> {
        QString why;
        if (showsAFrame(QStringLiteral("clip.mp4"), &why))
            return std::nullopt;
        return why;
    }();
    if (noBackend)
        QSKIP(qPrintable(QStringLiteral("no media backend plays video here: ") + *noBackend));
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    const QString file = QStringLiteral("containers/") + name;
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("containers"))));
    QVERIFY(
        MediaFixtures::writeContainerClip(m_dir.filePath(file), encoding, QSize(320, 180), 1.0));
    QString why;
    QVERIFY2(showsAFrame(file, &why), qPrintable(name + QStringLiteral(": ") + why));
}

void tst_VideoPlayer::anotherVideoGetsAFreshPane()
{
    std::optional<QUrl> selection = url("clip.mp4");
    bool active = true;
    InlineDetailView* view = nullptr;
    auto viewer = std::make_unique<InlineDetailView>(
        *m_manager, QList<QUrl>{url("clip.mp4"), url("second.mp4")},
        Binding<std::optional<QUrl>>{[&] { return selection; },
                                     [&](const std::optional<QUrl>& next) {
                                         selection = next;
                                         view->selectedImageURLChanged();
                                     }},
        bindingTo(active));
    view = viewer.get();
    viewer->resize(800, 600);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
    QSignalSpy toolbar(viewer.get(), &InlineDetailView::toolbarActionsChanged);
    VideoPlayerControlView* first = viewer->videoPane();
    QVERIFY(first);
    first->startPlayback();
    QPointer<VideoPlayerView> firstPlayer = playerOf(first);

    QTest::keyClick(viewer.get(), Qt::Key_Right);
    // The first video stopped and its player went at once; the second starts in preview.
    QVERIFY(!firstPlayer);
    QVERIFY(viewer->videoPane() && viewer->videoPane() != first);
    QCOMPARE(viewer->videoPane()->url(), url("second.mp4"));
    QCOMPARE(viewer->videoPane()->state(), VideoPlayerControlView::State::preview);
    QVERIFY(toolbar.count() >= 1);
    QCOMPARE(viewer->toolbarActions().last(), viewer->videoPane()->backToThumbnailAction());
    QTRY_VERIFY_WITH_TIMEOUT(viewer->videoPane()->thumbnailImage().has_value(), 10000);
    QCOMPARE(viewer->videoPane()->thumbnailImage()->size(), QSize(160, 120));
}

void tst_VideoPlayer::fullScreenCanBeLeft_data()
{
    QTest::addColumn<bool>("byDoubleClick"); // else by Escape
    QTest::newRow("Escape") << false;
    QTest::newRow("double click") << true;
}

void tst_VideoPlayer::fullScreenCanBeLeft()
{
    QFETCH(bool, byDoubleClick);
    VideoPlayerControlView* pane = showPane("clip.mp4");
    QVERIFY(pane);
    pane->startPlayback();
    VideoPlayerView* player = playerOf(pane);
    QVERIFY(player);
    QVideoWidget* video = player->videoWidget();
    QTest::mouseClick(player->fullScreenButton(), Qt::LeftButton);
    QTRY_VERIFY(video->isFullScreen());
    const bool playing = pane->isPlaying();

    if (byDoubleClick)
        QTest::mouseDClick(video, Qt::LeftButton, Qt::NoModifier, video->rect().center());
    else
        QTest::keyClick(video, Qt::Key_Escape);
    QTRY_VERIFY(!video->isFullScreen());
    QVERIFY(!video->isWindow());
    // Leaving full screen is all it does: playback goes on as it was.
    QCOMPARE(pane->isPlaying(), playing);
    QCOMPARE(pane->state() == VideoPlayerControlView::State::preview, false);
}

void tst_VideoPlayer::spacePlaysAndPausesInTheViewer()
{
    std::optional<QUrl> selection = url("clip.mp4");
    bool active = true;
    InlineDetailView viewer(
        *m_manager, QList<QUrl>{url("clip.mp4")},
        Binding<std::optional<QUrl>>{[&] { return selection; },
                                     [&](const std::optional<QUrl>& next) { selection = next; }},
        bindingTo(active));
    viewer.resize(800, 600);
    viewer.show();
    viewer.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&viewer));
    viewer.setFocus();
    QTRY_VERIFY(viewer.hasFocus());
    VideoPlayerControlView* pane = viewer.videoPane();
    QVERIFY(pane);

    QTest::keyClick(&viewer, Qt::Key_Space);
    QVERIFY(pane->showPlayer());
    QVERIFY(pane->isPlaying());
    QTest::keyClick(&viewer, Qt::Key_Space);
    QVERIFY(!pane->isPlaying());
    QVERIFY(pane->showPlayer());
    QTest::keyClick(&viewer, Qt::Key_Space);
    QVERIFY(pane->isPlaying());

    // Back in the preview, Tab reaches the play button, and Space on it plays; the keyboard
    // stays in the viewer when the button goes.
    pane->backToThumbnail();
    QTRY_VERIFY(pane->playButton()->isVisible());
    viewer.setFocus();
    QTRY_VERIFY(viewer.hasFocus());
    QTest::keyClick(&viewer, Qt::Key_Tab);
    QTRY_VERIFY(pane->playButton()->hasFocus());
    QTest::keyClick(pane->playButton(), Qt::Key_Space);
    QVERIFY(pane->isPlaying());
    QTRY_VERIFY(viewer.hasFocus());
}

void tst_VideoPlayer::playerButtonsAreInTheTabOrder()
{
    VideoPlayerControlView* pane = showPane("clip.mp4");
    QVERIFY(pane);
    pane->startPlayback();
    VideoPlayerView* player = playerOf(pane);
    QVERIFY(player);
    const QList<QToolButton*> buttons{player->playButton(), player->stepBackButton(),
                                      player->stepForwardButton(), player->fullScreenButton()};
    for (QToolButton* button : buttons) {
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        QVERIFY(!button->toolTip().isEmpty());
        QCOMPARE(button->accessibleName(), button->toolTip());
    }
    (void)QTest::qWaitFor([&] { return pane->state() == VideoPlayerControlView::State::playing; },
                          10000);
    if (pane->state() != VideoPlayerControlView::State::playing)
        QSKIP("no media backend plays video here");

    // The bar's buttons one after another, and Space on the play button pauses.
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    buttons.first()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(buttons.first()->hasFocus());
    for (int i = 1; i < buttons.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(buttons.at(i)));
    }
    QVERIFY(pane->isPlaying());
    QTest::keyClick(buttons.first(), Qt::Key_Space);
    QVERIFY(!pane->isPlaying());
    QCOMPARE(player->playButton()->accessibleName(), player->playButton()->toolTip());
}

QTEST_MAIN(tst_VideoPlayer)
#include "tst_videoplayer.moc"

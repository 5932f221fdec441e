/*
 * Builds the video view and its control bar and drives a QMediaPlayer from the caller's isPlaying
 * binding: the play button writes the binding, syncPlayback makes the player follow it, and
 * reaching the end writes it back to false. Player signals feed the position slider, the time
 * labels and the play button; the first valid frame sets isReadyForDisplay. If the player fails
 * while it has an audio output, it is torn down and rebuilt without sound on a queued call; a
 * failure of the silent player is reported through playbackFailed. tearDown releases the player
 * both for that rebuild and in the destructor.
 */
#include "viewer/player/VideoPlayerView.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

// Used when the media reports no frame rate: 1000 / 30 gives a frame step of 33 ms.
constexpr double kFallbackFrameRate = 30;

// A button of the control bar: in the Tab order, clicked by Space. The arrow keys are left
// to the viewer, which pages with them, instead of moving between the buttons.
class BarButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Ignored keys travel on to the parent widgets, which is how the viewer receives the
            // arrows.
            event->ignore();
            return;
        default:
            QToolButton::keyPressEvent(event);
        }
    }
};

QToolButton* makeButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip)
{
    auto* button = new BarButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tip);
    // The tooltip doubles as the name screen readers announce.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

VideoPlayback* VideoPlayerView::create(const VideoPlaybackSetup& setup)
{
    auto* player =
        new VideoPlayerView(setup.url, setup.isPlaying, setup.isReadyForDisplay, setup.parent);
    // The callback is optional; the player is the connection's context, so the connection ends
    // with it.
    if (setup.failed)
        connect(player, &VideoPlayerView::playbackFailed, player, setup.failed);
    return player;
}

VideoPlayerView::VideoPlayerView(const QUrl& url, Binding<bool> isPlaying,
                                 Binding<bool> isReadyForDisplay, QWidget* parent)
    : QWidget(parent), m_url(url), m_isPlaying(std::move(isPlaying)),
      m_isReadyForDisplay(std::move(isReadyForDisplay))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_videoWidget = new QVideoWidget(this);
    m_videoWidget->setAspectRatioMode(Qt::KeepAspectRatio);
    m_videoWidget->setAttribute(Qt::WA_TranslucentBackground);
    // Watched for the keys and double clicks that leave full screen.
    m_videoWidget->installEventFilter(this);
    layout->addWidget(m_videoWidget, 1);
    m_controlBar = new QWidget(this);
    buildControlBar(m_controlBar);
    layout->addWidget(m_controlBar);

    // Ready once a frame has arrived; the sink may report from the decoding thread, and the
    // connection brings it to this thread.
    connect(m_videoWidget->videoSink(), &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) {
                // Only the first valid frame sets the binding; it is written again only after
                // something else has set it back to false.
                if (frame.isValid() && m_isReadyForDisplay.set && !m_isReadyForDisplay())
                    m_isReadyForDisplay.set(true);
            });
    createPlayer(Sound::on);
}

void VideoPlayerView::createPlayer(Sound sound)
{
    // Parented to this view, but tearDown deletes the player and its audio output itself.
    m_player = new QMediaPlayer(this);
    if (sound == Sound::on) {
        m_audioOutput = new QAudioOutput(this);
        m_player->setAudioOutput(m_audioOutput);
    }
    m_player->setVideoOutput(m_videoWidget);

    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                // Once handled, m_atEnd keeps a repeated EndOfMedia from pausing and seeking
                // again; a new play, a frame step or a rebuild clears it.
                if (status != QMediaPlayer::EndOfMedia || m_atEnd)
                    return;
                m_atEnd = true;
                // Writing the binding first makes the syncPlayback below see the video as not
                // playing, so it does not start it again.
                if (m_isPlaying.set)
                    m_isPlaying.set(false);
                // Stay on the last frame, paused, rather than stopped.
                m_player->pause();
                // Seeking to the duration keeps the last frame on screen.
                m_player->setPosition(m_player->duration());
                syncPlayback();
            });
    connect(m_player, &QMediaPlayer::errorOccurred, this, &VideoPlayerView::playerFailed);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayerView::positionChanged);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerView::durationChanged);
    connect(m_player, &QMediaPlayer::playbackStateChanged, this,
            &VideoPlayerView::updatePlayButton);
    // If the binding is already true, the sync starts playing at once.
    m_player->setSource(m_url);
    syncPlayback();
}

void VideoPlayerView::playerFailed(QMediaPlayer::Error error, const QString& text)
{
    if (error == QMediaPlayer::NoError)
        return;
    // The failing player may report more than once before its replacement exists; one
    // replacement is enough, and a second would tear down the silent player again.
    if (m_rebuildQueued)
        return;
    if (m_audioOutput) {
        // Without a working sound device the whole pipeline stops ("Internal data stream
        // error"); the picture can still be shown without sound, in a player of its own.
        // Deferred: the failing player is still inside its own signal.
        m_rebuildQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_rebuildQueued = false;
                tearDown();
                m_atEnd = false;
                createPlayer(Sound::off);
                updatePlayButton();
            },
            Qt::QueuedConnection);
        return;
    }
    // A fallback message when the player gave no text.
    emit playbackFailed(text.isEmpty() ? QStringLiteral("The video cannot be played") : text);
}

VideoPlayerView::~VideoPlayerView()
{
    // Cuts the sink's connection to this view before the player is dismantled, so the ready lambda
    // is not connected while the view is destroyed.
    disconnect(m_videoWidget->videoSink(), nullptr, this, nullptr);
    tearDown();
}

void VideoPlayerView::tearDown()
{
    if (!m_player)
        return;
    // Silence first, then let go of the file and the outputs.
    m_player->pause();
    if (m_audioOutput)
        m_audioOutput->setMuted(true);
    // Disconnecting before stop keeps the state and status changes that stop causes from reaching
    // this view's handlers.
    disconnect(m_player, nullptr, this, nullptr);
    m_player->stop();
    // Outputs and source are detached before deletion, letting go of the video widget and the
    // file.
    m_player->setVideoOutput(nullptr);
    m_player->setAudioOutput(nullptr);
    m_player->setSource(QUrl());
    delete m_player;
    m_player = nullptr;
    // The audio output goes after the player that used it.
    delete m_audioOutput;
    m_audioOutput = nullptr;
}

bool VideoPlayerView::eventFilter(QObject* watched, QEvent* event)
{
    // Only while the video widget is full screen; every other event passes through unchanged.
    if (watched != m_videoWidget || !m_videoWidget->isFullScreen())
        return QWidget::eventFilter(watched, event);
    const bool leave = event->type() == QEvent::MouseButtonDblClick ||
                       (event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape);
    if (!leave)
        return QWidget::eventFilter(watched, event);
    // A double click or Escape leaves full screen, and the event is consumed.
    m_videoWidget->setFullScreen(false);
    event->accept();
    return true;
}

void VideoPlayerView::syncPlayback()
{
    if (!m_player)
        return;
    if (m_isPlaying()) {
        if (m_player->playbackState() != QMediaPlayer::PlayingState) {
            // Played to the end: a new play starts again from the beginning.
            if (m_atEnd)
                m_player->setPosition(0);
            m_atEnd = false;
            m_player->play();
        }
    } else if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
    }
    updatePlayButton();
}

int VideoPlayerView::controlBarHeight() const
{
    return m_controlBar->sizeHint().height();
}

int VideoPlayerView::controlBarMinimumWidth() const
{
    return m_controlBar->minimumSizeHint().width();
}

void VideoPlayerView::buildControlBar(QWidget* bar)
{
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    m_playButton = makeButton(bar, QStyle::SP_MediaPlay, tr("Play"));
    m_stepBackButton = makeButton(bar, QStyle::SP_MediaSeekBackward, tr("Previous Frame"));
    m_stepForwardButton = makeButton(bar, QStyle::SP_MediaSeekForward, tr("Next Frame"));
    m_fullScreenButton = makeButton(bar, QStyle::SP_TitleBarMaxButton, tr("Full Screen"));
    m_elapsedLabel = new QLabel(formatTime(0), bar);
    m_totalLabel = new QLabel(formatTime(0), bar);
    m_positionSlider = new QSlider(Qt::Horizontal, bar);
    // The slider takes no focus, so it takes neither Tab nor the arrow keys.
    m_positionSlider->setFocusPolicy(Qt::NoFocus);
    // Empty range until durationChanged reports the length in milliseconds.
    m_positionSlider->setRange(0, 0);
    row->addWidget(m_playButton);
    row->addWidget(m_stepBackButton);
    row->addWidget(m_stepForwardButton);
    row->addWidget(m_elapsedLabel);
    row->addWidget(m_positionSlider, 1);
    row->addWidget(m_totalLabel);
    row->addWidget(m_fullScreenButton);

    connect(m_playButton, &QToolButton::clicked, this, [this] {
        // The button only flips the binding; the player itself changes through syncPlayback.
        if (m_isPlaying.set)
            m_isPlaying.set(!m_isPlaying());
    });
    connect(m_stepBackButton, &QToolButton::clicked, this, [this] { stepFrame(-1); });
    connect(m_stepForwardButton, &QToolButton::clicked, this, [this] { stepFrame(1); });
    connect(m_fullScreenButton, &QToolButton::clicked, this,
            [this] { m_videoWidget->setFullScreen(!m_videoWidget->isFullScreen()); });
    // While held, positionChanged leaves the slider to the user's hand.
    connect(m_positionSlider, &QSlider::sliderPressed, this, [this] { m_sliderHeld = true; });
    connect(m_positionSlider, &QSlider::sliderReleased, this, [this] {
        m_sliderHeld = false;
        // Release seeks to where the slider was left.
        if (m_player)
            m_player->setPosition(m_positionSlider->value());
    });
    connect(m_positionSlider, &QSlider::sliderMoved, this, [this](int value) {
        // While dragging, the label and the player follow the slider continuously.
        m_elapsedLabel->setText(formatTime(value));
        if (m_player)
            m_player->setPosition(value);
    });
}

void VideoPlayerView::positionChanged(qint64 position)
{
    if (!m_sliderHeld) {
        // Signals blocked, so a value set from the player is not taken for input.
        const QSignalBlocker blocker(m_positionSlider);
        m_positionSlider->setValue(int(position));
    }
    m_elapsedLabel->setText(formatTime(position));
}

void VideoPlayerView::durationChanged(qint64 duration)
{
    // Position and duration are in milliseconds; the slider's range follows the duration.
    m_positionSlider->setRange(0, int(duration));
    m_totalLabel->setText(formatTime(duration));
}

void VideoPlayerView::updatePlayButton()
{
    // No player counts as not playing.
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    m_playButton->setIcon(
        style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    const QString name = playing ? tr("Pause") : tr("Play");
    m_playButton->setToolTip(name);
    m_playButton->setAccessibleName(name);
}

qint64 VideoPlayerView::frameDurationMs() const
{
    double rate =
        m_player ? m_player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble() : 0;
    // Zero, negative or NaN (for which rate > 0 is false) fall back to 30 fps.
    if (!(rate > 0))
        rate = kFallbackFrameRate;
    // 24 fps gives 1000 / 24 ≈ 41.7, rounded to 42 ms; at least 1 ms however high the rate.
    return qMax<qint64>(1, qRound64(1000.0 / rate));
}

void VideoPlayerView::stepFrame(int direction)
{
    if (!m_player)
        return;
    // Stepping pauses through the binding too, so the play button and the binding stay in step
    // with the player.
    if (m_isPlaying.set && m_isPlaying())
        m_isPlaying.set(false);
    m_player->pause();
    // Clamped into the video: at 10 ms a step back of 33 lands on 0; an unknown negative duration
    // counts as 0.
    const qint64 target = qBound<qint64>(0, m_player->position() + direction * frameDurationMs(),
                                         qMax<qint64>(0, m_player->duration()));
    // Cleared so that the next play continues from the stepped frame instead of starting over.
    m_atEnd = false;
    m_player->setPosition(target);
}

QString VideoPlayerView::formatTime(qint64 milliseconds)
{
    // Negative times show as 0:00.
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    // 3 725 000 ms is 3725 s: 1 hour, 2 minutes, 5 seconds, shown 1:02:05; 65 000 ms shows 1:05.
    const qint64 h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QChar('0'))
            .arg(s, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

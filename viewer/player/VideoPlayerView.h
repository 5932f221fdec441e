#pragma once

#include "viewer/Binding.h"
#include "viewer/VideoPlayback.h"

#include <QMediaPlayer>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QSlider;
class QToolButton;
class QVideoWidget;

// Plays one video file in place: the picture fitted with its aspect ratio, with sound, over
// a small control bar (play/pause, a position slider with elapsed and total time, a frame
// step back and forward, full screen). It is ready for display once the first frame has
// arrived; the end of the file sets the playing binding to false and leaves the player
// paused at the end. When the player fails while it has sound (as it does where no sound
// device works), the file is played again without sound; a failure without sound is
// reported. Destroying the view stops the sound at once. The player module makes it for
// the pane. GUI thread only.
class VideoPlayerView : public QWidget, public VideoPlayback {
    Q_OBJECT

public:
    VideoPlayerView(const QUrl& url, Binding<bool> isPlaying, Binding<bool> isReadyForDisplay,
                    QWidget* parent = nullptr);
    ~VideoPlayerView() override;
    // A player for the video pane, whose failures go to the setup's handler.
    static VideoPlayback* create(const VideoPlaybackSetup& setup);

    // Plays while the binding is true and pauses while it is false; the owner calls this
    // whenever it changed the value.
    void syncPlayback() override;
    QWidget* widget() override { return this; }

    // The current player; replaced by a player without sound when the first one fails.
    QMediaPlayer* player() const { return m_player; }
    QVideoWidget* videoWidget() const { return m_videoWidget; }
    QToolButton* playButton() const { return m_playButton; }
    QToolButton* stepBackButton() const { return m_stepBackButton; }
    QToolButton* stepForwardButton() const { return m_stepForwardButton; }
    QToolButton* fullScreenButton() const { return m_fullScreenButton; }

    int controlBarHeight() const override;
    int controlBarMinimumWidth() const override;

    // Moves one frame back (-1) or forward (1), paused.
    void stepFrame(int direction);
    // "m:ss", or "h:mm:ss" from an hour on.
    static QString formatTime(qint64 milliseconds);

signals:
    // The backend cannot play the file; the reason is readable.
    void playbackFailed(const QString& reason);

protected:
    // Escape and a double click leave full screen: the picture alone fills the screen there,
    // without the control bar and its button.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Sound { on, off };
    void createPlayer(Sound sound);
    void playerFailed(QMediaPlayer::Error error, const QString& text);
    void buildControlBar(QWidget* bar);
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void updatePlayButton();
    qint64 frameDurationMs() const;
    void tearDown();

    QUrl m_url;
    Binding<bool> m_isPlaying;
    Binding<bool> m_isReadyForDisplay;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    QVideoWidget* m_videoWidget = nullptr;
    QWidget* m_controlBar = nullptr;
    QToolButton* m_playButton = nullptr;
    QSlider* m_positionSlider = nullptr;
    QLabel* m_elapsedLabel = nullptr;
    QLabel* m_totalLabel = nullptr;
    QToolButton* m_stepBackButton = nullptr;
    QToolButton* m_stepForwardButton = nullptr;
    QToolButton* m_fullScreenButton = nullptr;
    bool m_atEnd = false;
    bool m_sliderHeld = false;
    bool m_rebuildQueued = false;
};

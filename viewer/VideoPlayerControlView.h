#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>

class OrvManage;
class QAction;
class QLabel;
class QPushButton;
class VideoPlayerContainer;

// The inline viewer's pane for one video: a still preview with a large play button, and on
// request the player in its place once the player has a frame and the video's shape is
// known. "Back to Thumbnail" in the toolbar returns to the preview and frees the player.
// Each pane belongs to one URL. GUI thread only.
class VideoPlayerControlView : public QWidget {
    Q_OBJECT

public:
    enum class State { preview, loading, playing };
    static constexpr int playSymbolSize = 60;

    VideoPlayerControlView(const QUrl& url, OrvManage& orvManager, QWidget* parent = nullptr);
    ~VideoPlayerControlView() override;

    const QUrl& url() const { return m_url; }
    bool isPlaying() const { return m_isPlaying; }
    bool showPlayer() const { return m_showPlayer; }
    bool isPlayerReady() const { return m_isPlayerReady; }
    bool isSizeReady() const { return m_isSizeReady; }
    const std::optional<QImage>& thumbnailImage() const { return m_thumbnailImage; }
    State state() const;

    void startPlayback();
    void togglePlayback();
    void backToThumbnail();
    // Stops the sound now and frees the player, for a pane about to go away.
    void releasePlayer();

    // Shown in the window's toolbar while the player is in the pane.
    QAction* backToThumbnailAction() const { return m_backToThumbnailAction; }
    QPushButton* playButton() const { return m_playButton; }
    // Says in the pane that the video cannot be played, while that is so.
    QLabel* failureLabel() const { return m_failureLabel; }
    VideoPlayerContainer* container() const { return m_container; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setPlaying(bool playing);
    void setPlayerReady(bool ready);
    void setSizeReady(bool ready);
    void apply();
    void reportUnplayable(const QString& reason);
    void placeFailureLabel();
    void loadPreview();

    QUrl m_url;
    OrvManage& m_orvManager;
    bool m_isPlaying = false;
    bool m_showPlayer = false;
    std::optional<QImage> m_thumbnailImage;
    bool m_isPlayerReady = false;
    bool m_isSizeReady = false;

    QPushButton* m_playButton = nullptr;
    QLabel* m_failureLabel = nullptr;
    QAction* m_backToThumbnailAction = nullptr;
    VideoPlayerContainer* m_container = nullptr;
    // The preview is asked for once, when the view is first shown.
    bool m_previewAsked = false;
    QTimer m_spinnerTimer;
    // This playback has failed; a new one (after "Back to Thumbnail") tries again.
    bool m_playbackFailed = false;
};

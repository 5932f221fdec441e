#pragma once

#include "platform/OwnedWork.h"
#include "viewer/Binding.h"

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

class VideoPlayback;

// Sizes the player to the video's shape within the space it is given: 16:9 until the
// display size (rotation applied) is read from the file, then that size fitted and centred.
// GUI thread only.
class VideoPlayerContainer : public QWidget {
    Q_OBJECT

public:
    VideoPlayerContainer(const QUrl& url, Binding<bool> isPlaying, Binding<bool> isReadyForDisplay,
                         Binding<bool> isVideoSizeReady, QWidget* parent = nullptr);
    ~VideoPlayerContainer() override;

    // The player while it is there: none when the file is no movie container, when the
    // player module could not be loaded, or after the pane destroyed the player's widget.
    VideoPlayback* playerView() const { return m_playerWidget ? m_playerView : nullptr; }
    QWidget* playerWidget() const { return m_playerWidget; }
    QSizeF videoSize() const { return m_videoSize; }

    // Where the picture is shown: the video's size fitted into the space above the
    // player's control bar, centred.
    QRectF pictureRect() const;

    // `videoSize` fitted into `available` with its aspect ratio kept.
    static QSizeF fittedSize(QSizeF videoSize, QSizeF available);

signals:
    // The file has no picture the player could show; the reason is readable.
    void videoUnavailable(const QString& reason);
    // The player cannot play the file, or could not be made, or the file is no movie; the
    // reason is readable.
    void playbackFailed(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct SizeAnswer {
        bool found = false;
        bool noVideoTrack = false;
        QSizeF size;
        QString error;
    };
    void loadVideoSize();
    void placePlayer();

    QUrl m_url;
    Binding<bool> m_isVideoSizeReady;
    QSizeF m_videoSize{16, 9};
    // The pane may destroy the player's widget first, to silence it at once.
    VideoPlayback* m_playerView = nullptr;
    QPointer<QWidget> m_playerWidget;
    // The video size probes; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};

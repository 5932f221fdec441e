#include "viewer/VideoPlayerContainer.h"

#include "platform/Console.h"
#include "platform/ContentSniffer.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/VideoDecoder.h"
#include "viewer/VideoPlayback.h"

#include <cmath>

namespace {

// The reason the decoder gives for a file without any video stream.
const QString kNoVideoTrack = QStringLiteral("The file has no video track");
// The reason given for a file that is no movie container, whatever its name.
const QString kNotAMovie = QStringLiteral("The file is not a movie");

} // namespace

VideoPlayerContainer::VideoPlayerContainer(const QUrl& url, Binding<bool> isPlaying,
                                           Binding<bool> isReadyForDisplay,
                                           Binding<bool> isVideoSizeReady, QWidget* parent)
    : QWidget(parent), m_url(url), m_isVideoSizeReady(std::move(isVideoSizeReady))
{
    // The player is given movies only: handed a playlist or a concat list named as a video,
    // the media backend would follow what it names, which may be the list itself, a FIFO or
    // a live stream that never ends. Only the first bytes are read, and never of a FIFO.
    const std::optional<orv::ContentFormat> format = orv::ContentSniffer::sniff(url.toLocalFile());
    if (!format || !orv::ContentSniffer::isMovie(*format)) {
        // Said once the pane listens; with no player there is nothing to size either.
        orv::OwnerChannel(this).send([this] { emit playbackFailed(kNotAMovie); });
        return;
    }
    VideoPlaybackSetup setup{url, std::move(isPlaying), std::move(isReadyForDisplay),
                             [this](const QString& reason) { emit playbackFailed(reason); }, this};
    QString error;
    m_playerView = VideoPlayback::create(setup, &error);
    if (m_playerView) {
        m_playerWidget = m_playerView->widget();
    } else {
        // Said once the pane listens, as a failure of the player would be.
        orv::OwnerChannel(this).send([this, error] { emit playbackFailed(error); });
    }
    // Loaded at once: the pane keeps the container hidden (it is drawn in a native window
    // nothing could cover) until this size and the first frame are there.
    loadVideoSize();
}

VideoPlayerContainer::~VideoPlayerContainer() = default;

QSizeF VideoPlayerContainer::fittedSize(QSizeF videoSize, QSizeF available)
{
    if (videoSize.isEmpty() || available.isEmpty())
        return {};
    const double videoAspect = videoSize.width() / videoSize.height();
    const double spaceAspect = available.width() / available.height();
    if (spaceAspect < videoAspect)
        return QSizeF(available.width(), available.width() / videoAspect);
    return QSizeF(videoAspect * available.height(), available.height());
}

void VideoPlayerContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePlayer();
}

void VideoPlayerContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placePlayer();
}

QRectF VideoPlayerContainer::pictureRect() const
{
    const int bar = playerView() ? m_playerView->controlBarHeight() : 0;
    const QSizeF space(width(), qMax(0, height() - bar));
    const QSizeF fitted = fittedSize(m_videoSize, space);
    return QRectF(QPointF((width() - fitted.width()) / 2, (space.height() - fitted.height()) / 2),
                  fitted);
}

void VideoPlayerContainer::placePlayer()
{
    if (!playerView())
        return;
    // The picture is fitted into the space above the control bar; the bar keeps the width
    // its buttons need even under a narrow portrait picture.
    const QRectF picture = pictureRect();
    const int bar = m_playerView->controlBarHeight();
    const int playerWidth =
        qMin(width(), qMax(qRound(picture.width()), m_playerView->controlBarMinimumWidth()));
    m_playerWidget->setGeometry(QRect(QPoint((width() - playerWidth) / 2, qRound(picture.top())),
                                      QSize(playerWidth, qRound(picture.height()) + bar)));
}

void VideoPlayerContainer::loadVideoSize()
{
    const QFuture<SizeAnswer> probing =
        m_work.run(orv::Qos::UserInitiated, [path = m_url.toLocalFile()](orv::OwnedWork::Stopping) {
            SizeAnswer answer;
            QString error;
            const auto info = orv::VideoDecoder::probe(path, &error);
            if (!info || info->displaySize.isEmpty()) {
                answer.noVideoTrack = error == kNoVideoTrack;
                answer.error = error.isEmpty() ? QStringLiteral("The video has no size") : error;
                return answer;
            }
            answer.found = true;
            answer.size =
                QSizeF(std::abs(info->displaySize.width()), std::abs(info->displaySize.height()));
            return answer;
        });
    orv::continueOn(probing, this, [this](const SizeAnswer& answer) {
        if (answer.noVideoTrack) {
            // Nothing to size: the player stays hidden behind the preview.
            emit videoUnavailable(answer.error);
            return;
        }
        if (answer.found)
            m_videoSize = answer.size;
        else
            orv::logLine(QStringLiteral("Error loading video size: ") + answer.error);
        // Hidden widgets get no resize events; place the player for the size it has now.
        placePlayer();
        if (m_isVideoSizeReady.set)
            m_isVideoSizeReady.set(true);
    });
}

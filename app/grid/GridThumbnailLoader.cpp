/*
 * Runs at most m_maxRunning thumbnail loads at once, newest request first. request queues a URL
 * only once, and pump starts queued loads while there is room. start chains the source's future
 * with a fit-to-tile step on the user-initiated pool, and finish counts the load down, emits
 * loaded and pumps again. The queued set and the per-URL running counts keep a URL from being
 * queued again while it is queued or loading, and only reload bypasses them.
 */
#include "app/grid/GridThumbnailLoader.h"

#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"

GridThumbnailLoader::GridThumbnailLoader(Source source, QSize tilePixels, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_tilePixels(tilePixels)
{
}

void GridThumbnailLoader::request(const QUrl& url)
{
    if (m_queued.contains(url) || m_runningPerUrl.contains(url))
        return;
    m_queue.append(url);
    m_queued.insert(url);
    pump();
}

void GridThumbnailLoader::reload(const QUrl& url)
{
    start(url);
}

void GridThumbnailLoader::dropQueued()
{
    m_queue.clear();
    m_queued.clear();
}

QImage GridThumbnailLoader::fitToTile(const std::optional<QImage>& image, QSize tilePixels)
{
    if (!image || image->isNull() || tilePixels.isEmpty())
        return {};
    const QImage scaled =
        image->scaled(tilePixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Centre crop: a 400 x 300 picture for a 200 x 200 tile scales to 267 x 200, and the crop
    // starts at x = 33.
    const QRect crop(QPoint((scaled.width() - tilePixels.width()) / 2,
                            (scaled.height() - tilePixels.height()) / 2),
                     tilePixels);
    return scaled.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void GridThumbnailLoader::start(const QUrl& url)
{
    ++m_running;
    ++m_runningPerUrl[url];
    const QSize pixels = m_tilePixels;
    QFuture<std::optional<QImage>> loading = m_work.track(m_source(url));
    const QFuture<QImage> fitted = m_work.track(loading.then(
        orv::globalPool(orv::Qos::UserInitiated),
        [pixels](const std::optional<QImage>& image) { return fitToTile(image, pixels); }));
    // whenFinished: a load that was cancelled still frees its place in the running count.
    orv::whenFinished(fitted, this, [this, url](const QFuture<QImage>& ended) {
        // A cancelled or resultless load still ends in finish with a null image, so the tile is
        // reported as missing and pump goes on.
        finish(url, ended.isCanceled() || ended.resultCount() == 0 ? QImage() : ended.result());
    });
}

void GridThumbnailLoader::finish(const QUrl& url, const QImage& image)
{
    --m_running;
    // reload can run two loads for one URL; the count keeps request refusing the URL until the
    // last of them ends.
    if (--m_runningPerUrl[url] <= 0)
        m_runningPerUrl.remove(url);
    emit loaded(url, image);
    pump();
}

void GridThumbnailLoader::pump()
{
    while (m_running < m_maxRunning && !m_queue.isEmpty()) {
        // takeLast takes the newest request, the tile most likely still on screen after a scroll.
        const QUrl url = m_queue.takeLast();
        m_queued.remove(url);
        // Without a wanted test every queued request runs.
        if (m_wanted && !m_wanted(url))
            continue;
        start(url);
    }
}

#pragma once

#include "platform/OwnedWork.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QUrl>
#include <functional>
#include <optional>

// Loads the thumbnails of grid tiles: asks the thumbnail source (the library manager's
// cache) off the GUI thread, fits each picture to the tile's pixel size there too, and
// reports it on the GUI thread. Requests made while scrolling pile up; only a few run at
// once, the newest first, and a queued request whose tile has scrolled out of view is
// dropped when its turn comes (the tile asks again when it is drawn again).
class GridThumbnailLoader : public QObject {
    Q_OBJECT

public:
    using Source = std::function<QFuture<std::optional<QImage>>(const QUrl&)>;

    GridThumbnailLoader(Source source, QSize tilePixels, QObject* parent = nullptr);

    // Whether a tile still shows the URL; a queued request failing this test is dropped.
    void setWantedTest(std::function<bool(const QUrl&)> test) { m_wanted = std::move(test); }

    // Queues a load unless one is queued or running for the URL.
    void request(const QUrl& url);
    // Starts a new load at once, also while another runs for the URL (after an edit).
    void reload(const QUrl& url);
    // Forgets the queued requests; running loads still report.
    void dropQueued();

    int runningCount() const { return m_running; }

    // The picture filling a tile of `tilePixels` (aspect kept, centre cropped); null when
    // `image` is none or empty.
    static QImage fitToTile(const std::optional<QImage>& image, QSize tilePixels);

signals:
    // A null image means the source had no thumbnail for the URL.
    void loaded(const QUrl& url, const QImage& image);

private:
    void start(const QUrl& url);
    void finish(const QUrl& url, const QImage& image);
    void pump();

    Source m_source;
    QSize m_tilePixels;
    std::function<bool(const QUrl&)> m_wanted;
    QList<QUrl> m_queue; // newest last
    QSet<QUrl> m_queued;
    QHash<QUrl, int> m_runningPerUrl;
    int m_running = 0;
    int m_maxRunning = 6;
    // Loads that have not started when the loader goes are cancelled; the loader waits for
    // running ones and drops their results.
    orv::OwnedWork m_work;
};

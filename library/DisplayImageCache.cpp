// The viewer's memory cache of full-resolution images, with neighbour preloading and trims.

#include "library/DisplayImageCache.h"

#include "library/LibraryPaths.h"
#include "library/MediaTypes.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/ImageIO.h"

#include <QSet>

namespace {

// The pixel size asked of decodeThumbnail() when a full decode fails.
constexpr int kFallbackPixelSize = 2048;

QString modeLabel(bool original)
{
    return original ? QStringLiteral("原图") : QStringLiteral("缩略图");
}

// fallbackThumbnail marks an image that came from the reduced thumbnail decode, not from the full
// decode.
enum class ImageLoadMode { original, fallbackThumbnail };

} // namespace

// The "memory.cache" queue and the load modes it guards. Shared with the decodes and the
// queued blocks, which may still run on the queue after the cache is gone.
struct DisplayImageCache::State {
    // Every read and write of `modes` is posted to this serial queue, so those blocks run one at a
    // time, in the order they were posted.
    orv::SerialQueue queue{QStringLiteral("memory.cache"), orv::Qos::UserInitiated};
    QHash<QUrl, ImageLoadMode> modes; // only on `queue`
};

// The state is held by shared_ptr so that blocks and decodes which capture it keep the queue and
// the modes alive on their own.
DisplayImageCache::DisplayImageCache(QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
}

DisplayImageCache::~DisplayImageCache() = default;

// Videos and non-image files give none without any decode; a file that decodes neither fully nor
// as a 2048-pixel thumbnail gives none and records no mode.
std::optional<QImage> DisplayImageCache::loadFullResolution(const SharedState& cache,
                                                            const QUrl& url)
{
    const QString path = urlPath(url);
    if (MediaTypes::isVideoFile(path) || !MediaTypes::isImageFile(path))
        return std::nullopt;
    std::optional<orv::DecodedImage> decoded = orv::ImageIO::decodeFull(path);
    if (!decoded) {
        decoded = orv::ImageIO::decodeThumbnail(path, kFallbackPixelSize);
        if (!decoded)
            return std::nullopt;
        cache->queue.async(
            [cache, url] { cache->modes.insert(url, ImageLoadMode::fallbackThumbnail); });
    }
    const QImage upright = ThumbnailCache::orientedImage(decoded->image, decoded->orientation);
    // Queued after a fallback record, so a fallback is never relabelled as the original.
    cache->queue.async([cache, url] {
        // An existing record is never overwritten here, so a url that is recorded as fallback
        // stays fallback until a trim or clearAll() drops it.
        if (!cache->modes.contains(url))
            cache->modes.insert(url, ImageLoadMode::original);
    });
    return upright;
}

QFuture<std::optional<QImage>> DisplayImageCache::loadFullResolutionImage(const QUrl& url)
{
    // The decode captures the shared state, not `this`, and ignores the Stopping flag.
    return m_work.run(orv::Qos::UserInitiated, [cache = m_state, url](orv::OwnedWork::Stopping) {
        return loadFullResolution(cache, url);
    });
}

QFuture<std::optional<QImage>> DisplayImageCache::screenImage(const QUrl& url, QSize fitInto)
{
    // No mode is recorded and nothing touches the state, so this decode is independent of the
    // cache and of its log.
    return m_work.run(
        orv::Qos::UserInitiated, [url, fitInto](orv::OwnedWork::Stopping) -> std::optional<QImage> {
            const QString path = urlPath(url);
            if (MediaTypes::isVideoFile(path) || !MediaTypes::isImageFile(path))
                return std::nullopt;
            const std::optional<orv::DecodedImage> decoded =
                orv::ImageIO::decodeForScreen(path, fitInto);
            if (!decoded)
                return std::nullopt;
            return ThumbnailCache::orientedImage(decoded->image, decoded->orientation);
        });
}

QFuture<std::optional<QImage>> DisplayImageCache::imageForDisplay(const QUrl& url)
{
    const QString name = lastPathComponent(urlPath(url));
    const auto hit = m_images.constFind(url);
    // A hit answers at once with a ready future and starts no decode.
    if (hit != m_images.constEnd()) {
        orv::logLine(QStringLiteral("🚀 从内存缓存获取: ") + name);
        return QtFuture::makeReadyFuture(std::optional<QImage>(*hit));
    }
    orv::logLine(QStringLiteral("⏳ 即时加载原图: ") + name);
    return orv::continueOn(
        loadFullResolutionImage(url), this, [this, url, name](const std::optional<QImage>& image) {
            // A failed load is passed on uncached, so the next call for the url decodes again.
            if (!image)
                return image;
            m_images.insert(url, *image);
            // The decode recorded its mode on the queue before it ended.
            m_state->queue.async([cache = m_state, url, name] {
                // A url whose record a trim or clearAll() dropped in the meantime logs nothing.
                const auto mode = cache->modes.constFind(url);
                if (mode != cache->modes.constEnd())
                    orv::logLine(QStringLiteral("🖼️ 显示: ") + name + QStringLiteral(" - ") +
                                 modeLabel(*mode == ImageLoadMode::original));
            });
            return image;
        });
}

void DisplayImageCache::setCurrentImage(const QUrl& url, const QList<QUrl>& listing)
{
    // This is a linear search; a url that is not in the listing leaves the index, the cache and
    // the preloads as they were.
    const qsizetype index = listing.indexOf(url);
    if (index < 0)
        return;
    m_currentImageIndex = int(index);
    // The trim runs before the preloads. With m_preloadDistance at 1, the neighbours preloaded are
    // exactly those the trim keeps: index 5 of 10 keeps 4, 5 and 6, then preloads 4 and 6.
    trim(int(index), listing);
    const int distance = m_preloadDistance;
    const std::pair<qsizetype, QString> neighbours[] = {
        {index - distance, QStringLiteral("🎯 预加载完成: 前")},
        {index + distance, QStringLiteral("🎯 预加载完成: 后")}};
    // A neighbour that lies outside the listing, or that is not an image, is skipped; at index 0
    // only the next item is preloaded.
    for (const auto& [neighbour, prefix] : neighbours)
        if (neighbour >= 0 && neighbour < listing.size() &&
            MediaTypes::isImageFile(urlPath(listing.at(neighbour))))
            preloadImage(listing.at(neighbour), prefix + QString::number(distance));
}

void DisplayImageCache::preloadImage(const QUrl& url, const QString& prefix)
{
    if (m_images.contains(url))
        return;
    const QFuture<std::optional<QImage>> loading = loadFullResolutionImage(url);
    orv::continueOn(loading, this, [this, url, prefix](const std::optional<QImage>& image) {
        if (!image)
            return;
        m_images.insert(url, *image);
        m_state->queue.async([cache = m_state, url, prefix] {
            const auto mode = cache->modes.constFind(url);
            // A url with no record is logged as a thumbnail.
            const bool original =
                mode != cache->modes.constEnd() && *mode == ImageLoadMode::original;
            orv::logLine(prefix + QStringLiteral("张 - ") + lastPathComponent(urlPath(url)) +
                         QStringLiteral(" [") + modeLabel(original) + QStringLiteral("]"));
        });
    });
}

void DisplayImageCache::trim(int keepingAround, const QList<QUrl>& listing)
{
    // An index outside the listing leaves both the images and the modes untouched.
    if (keepingAround < 0 || keepingAround >= listing.size())
        return;
    // The keep set holds up to three urls; at index 0 of a listing it holds only items 0 and 1.
    QSet<QUrl> keep{listing.at(keepingAround)};
    if (keepingAround > 0)
        keep.insert(listing.at(keepingAround - 1));
    if (keepingAround + 1 < listing.size())
        keep.insert(listing.at(keepingAround + 1));
    const qsizetype removed =
        m_images.removeIf([&keep](const auto& entry) { return !keep.contains(entry.key()); });
    if (removed > 0)
        orv::logLine(QStringLiteral("🧹 内存缓存清理：移除") + QString::number(removed) +
                     QStringLiteral("张，保留") + QString::number(m_images.size()) +
                     QStringLiteral("张"));
    // Queued before any decode started after it, so their records are kept.
    m_state->queue.async([cache = m_state, keep] {
        cache->modes.removeIf([&keep](const auto& entry) { return !keep.contains(entry.key()); });
    });
}

void DisplayImageCache::clearAll()
{
    const qsizetype count = m_images.size();
    // The modes are cleared on the queue later; a decode that is still running records its mode
    // after the clear, and that record stays.
    m_images.clear();
    if (count > 0)
        orv::logLine(QStringLiteral("🗑️ 已清空所有内存缓存(") +
                     QString::number(count) + QStringLiteral("张)"));
    m_state->queue.async([cache = m_state] { cache->modes.clear(); });
}

void DisplayImageCache::evict(const QList<QUrl>& urls)
{
    // Only the images go; their load modes stay on the queue until a trim or clearAll() drops
    // them.
    for (const QUrl& url : urls)
        m_images.remove(url);
}

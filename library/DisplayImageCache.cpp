// The viewer's memory cache of full-resolution images, with neighbour preloading and trims.

#include "library/DisplayImageCache.h"

#include "library/LibraryPaths.h"
#include "library/MediaTypes.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/ImageIO.h"

#include <QPromise>
#include <QSet>

namespace {

constexpr int kFallbackPixelSize = 2048;

QString modeLabel(bool original)
{
    return original ? QStringLiteral("原图") : QStringLiteral("缩略图");
}

enum class ImageLoadMode { original, fallbackThumbnail };

} // namespace

// The "memory.cache" queue and the load modes it guards. Shared with queued work and
// preload tasks so that they can finish harmlessly after the cache is gone.
struct DisplayImageCache::State {
    orv::SerialQueue queue{QStringLiteral("memory.cache"), orv::Qos::UserInitiated};
    QHash<QUrl, ImageLoadMode> modes; // only on `queue`
};

DisplayImageCache::DisplayImageCache(QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
}

DisplayImageCache::~DisplayImageCache() = default;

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
        if (!cache->modes.contains(url))
            cache->modes.insert(url, ImageLoadMode::original);
    });
    return upright;
}

QFuture<std::optional<QImage>> DisplayImageCache::loadFullResolutionImage(const QUrl& url) const
{
    return orv::runAsync(orv::Qos::UserInitiated,
                         [cache = m_state, url] { return loadFullResolution(cache, url); });
}

QFuture<std::optional<QImage>> DisplayImageCache::screenImage(const QUrl& url, QSize fitInto)
{
    return orv::runAsync(orv::Qos::UserInitiated, [url, fitInto]() -> std::optional<QImage> {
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
    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    QFuture<std::optional<QImage>> future = promise->future();
    promise->start();
    const auto hit = m_images.constFind(url);
    if (hit != m_images.constEnd()) {
        orv::logLine(QStringLiteral("🚀 从内存缓存获取: ") + name);
        promise->addResult(std::optional<QImage>(*hit));
        promise->finish();
        return future;
    }
    orv::logLine(QStringLiteral("⏳ 即时加载原图: ") + name);
    orv::runAsync(orv::Qos::UserInitiated, [guard = Guard(this), cache = m_state, url, name,
                                            promise] {
        std::optional<QImage> image = loadFullResolution(cache, url);
        if (!image) {
            promise->addResult(std::optional<QImage>());
            promise->finish();
            return;
        }
        orv::postToMain([guard, cache, url, name, promise, image] {
            if (DisplayImageCache* self = guard.data())
                self->m_images.insert(url, *image);
            cache->queue.async([cache, url, name] {
                const auto mode = cache->modes.constFind(url);
                if (mode != cache->modes.constEnd())
                    orv::logLine(QStringLiteral("🖼️ 显示: ") + name + QStringLiteral(" - ") +
                                 modeLabel(*mode == ImageLoadMode::original));
            });
            promise->addResult(image);
            promise->finish();
        });
    });
    return future;
}

void DisplayImageCache::setCurrentImage(const QUrl& url, const QList<QUrl>& listing)
{
    const qsizetype index = listing.indexOf(url);
    if (index < 0)
        return;
    m_currentImageIndex = int(index);
    m_state->queue.async([guard = Guard(this), cache = m_state, index = int(index), listing,
                          distance = m_preloadDistance] {
        preloadAdjacentImages(guard, cache, index, listing, distance);
    });
}

void DisplayImageCache::preloadAdjacentImages(const Guard& guard, const SharedState& cache,
                                              int index, const QList<QUrl>& listing, int distance)
{
    trimOnQueue(guard, cache, index, listing);
    const int previous = index - distance;
    if (previous >= 0 && previous < listing.size() &&
        MediaTypes::isImageFile(urlPath(listing.at(previous))))
        preloadImage(guard, cache, listing.at(previous), QStringLiteral("🎯 预加载完成: 前"),
                     distance);
    const int next = index + distance;
    if (next >= 0 && next < listing.size() && MediaTypes::isImageFile(urlPath(listing.at(next))))
        preloadImage(guard, cache, listing.at(next), QStringLiteral("🎯 预加载完成: 后"), distance);
}

void DisplayImageCache::preloadImage(const Guard& guard, const SharedState& cache, const QUrl& url,
                                     const QString& prefix, int distance)
{
    // The cache is GUI-thread state: look there first, then decode on the pool.
    orv::postToMain([guard, cache, url, prefix, distance] {
        DisplayImageCache* self = guard.data();
        if (!self || self->m_images.contains(url))
            return;
        orv::runAsync(orv::Qos::UserInitiated, [guard, cache, url, prefix, distance] {
            std::optional<QImage> image = loadFullResolution(cache, url);
            if (!image)
                return;
            orv::postToMain([guard, cache, url, prefix, distance, image] {
                DisplayImageCache* self = guard.data();
                if (!self)
                    return;
                self->m_images.insert(url, *image);
                cache->queue.async([cache, url, prefix, distance] {
                    const auto mode = cache->modes.constFind(url);
                    const bool original =
                        mode != cache->modes.constEnd() && *mode == ImageLoadMode::original;
                    orv::logLine(prefix + QString::number(distance) + QStringLiteral("张 - ") +
                                 lastPathComponent(urlPath(url)) + QStringLiteral(" [") +
                                 modeLabel(original) + QStringLiteral("]"));
                });
            });
        });
    });
}

void DisplayImageCache::trim(int keepingAround, const QList<QUrl>& listing)
{
    m_state->queue.async([guard = Guard(this), cache = m_state, keepingAround, listing] {
        trimOnQueue(guard, cache, keepingAround, listing);
    });
}

void DisplayImageCache::trimOnQueue(const Guard& guard, const SharedState& cache, int index,
                                    const QList<QUrl>& listing)
{
    if (index < 0 || index >= listing.size())
        return;
    QSet<QUrl> keep{listing.at(index)};
    if (index > 0)
        keep.insert(listing.at(index - 1));
    if (index + 1 < listing.size())
        keep.insert(listing.at(index + 1));
    orv::postToMain([guard, keep] {
        DisplayImageCache* self = guard.data();
        if (!self)
            return;
        const qsizetype removed = self->m_images.removeIf(
            [&keep](const auto& entry) { return !keep.contains(entry.key()); });
        if (removed > 0)
            orv::logLine(QStringLiteral("🧹 内存缓存清理：移除") +
                         QString::number(removed) + QStringLiteral("张，保留") +
                         QString::number(self->m_images.size()) + QStringLiteral("张"));
    });
    cache->modes.removeIf([&keep](const auto& entry) { return !keep.contains(entry.key()); });
}

void DisplayImageCache::clearAll()
{
    orv::postToMain([guard = Guard(this)] {
        DisplayImageCache* self = guard.data();
        if (!self)
            return;
        const qsizetype count = self->m_images.size();
        self->m_images.clear();
        if (count > 0)
            orv::logLine(QStringLiteral("🗑️ 已清空所有内存缓存(") +
                         QString::number(count) + QStringLiteral("张)"));
    });
    m_state->queue.async([cache = m_state] { cache->modes.clear(); });
}

void DisplayImageCache::evict(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        m_images.remove(url);
}

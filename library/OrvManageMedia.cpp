// The library manager's operations on single media files: thumbnails and the cache size, the
// viewer's pictures.

#include "library/DisplayImageCache.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "library/VideoFrames.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"

// The path is taken on the calling thread; the thumbnail is made on m_work. The stop flag is not
// consulted.
QFuture<std::optional<QImage>> OrvManage::generateThumbnail(const QUrl& url)
{
    const QString path = urlPath(url);
    return m_work.run(orv::Qos::UserInitiated, [path](orv::OwnedWork::Stopping) {
        return ThumbnailCache::generateThumbnail(path);
    });
}

void OrvManage::updateCacheSize()
{
    // Bytes are divided by 1048576 to give megabytes, so 5242880 bytes gives 5.0.
    const QFuture<std::optional<double>> measuring =
        m_work.run(orv::Qos::Background, [](orv::OwnedWork::Stopping) -> std::optional<double> {
            // Without a thumbnail directory the result is empty, and the last stored size stays in
            // place.
            if (ThumbnailCache::thumbnailsDirectory().isEmpty())
                return std::nullopt;
            return double(ThumbnailCache::cacheSizeBytes()) / 1048576.0;
        });
    orv::continueOn(measuring, this, [this](std::optional<double> megabytes) {
        if (megabytes)
            setCacheSizeInMB(*megabytes);
    });
}

void OrvManage::clearCache()
{
    if (ThumbnailCache::thumbnailsDirectory().isEmpty())
        return;
    QString error;
    // On failure the error is logged and the cache size is not measured again.
    if (!ThumbnailCache::clearCache(&error)) {
        orv::logLine(QStringLiteral("Error clearing cache: ") + error);
        return;
    }
    updateCacheSize();
}

QFuture<std::optional<QImage>> OrvManage::getPreviewImage(const QUrl& url)
{
    const QString path = urlPath(url);
    // Only video extensions take the frame route. Every other path is loaded as a full-resolution
    // picture.
    if (supportedVideoExtensions.contains(pathExtension(path)))
        return m_work.run(orv::Qos::UserInitiated, [path](orv::OwnedWork::Stopping) {
            return VideoFrames::generateVideoPreview(path);
        });
    // The line keeps its wording; the cached route for a photo is
    // displayCache().imageForDisplay().
    orv::logLine(QStringLiteral("⚠️ getPreviewImage called for image file - consider using "
                                "getImageForDisplay() instead"));
    return m_displayCache->loadFullResolutionImage(url);
}

#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of `text`; names the cache's folders
// and files.
QString sha256Hex(const QString& text);

// The on-disk thumbnail cache: root / sha256Hex(parent folder path) / sha256Hex(file path).jpg.
// Paths are taken as given: absolute, no trailing slash, not resolved.
namespace ThumbnailCache {

// The cache root; empty when the platform reports no cache folder. Creates nothing.
QString thumbnailsDirectory();

// The cache folder of a media folder, created when `create` is set (empty on failure).
QString thumbnailDirectoryFor(const QString& mediaFolderPath, bool create);

// Where the thumbnail of a media file lies; empty when there is no cache root.
// Creates the folder only when `create` is set.
QString thumbnailPathFor(const QString& mediaFilePath, bool create = false);

// Makes the upright thumbnail of an image or video file (at most 800 px on the long side,
// JPEG quality 0.9), writes it atomically into the cache and returns it. Reuses a cached
// thumbnail that is newer than the media file and decodes. Blocking: call off the GUI thread.
std::optional<QImage> generateThumbnail(const QString& mediaFilePath);

// The EXIF orientation of an image file, 1 when absent.
quint32 imageOrientation(const QString& imageFilePath);

// The bitmap redrawn upright as EXIF orientation `orientation` defines.
QImage orientedImage(const QImage& image, quint32 orientation);

} // namespace ThumbnailCache

#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of `text`; names the cache's folders
// and files.
QString sha256Hex(const QString& text);

// The on-disk thumbnail cache: root / sha256Hex(parent folder path) / sha256Hex(file path).jpg.
// Paths are taken as given: absolute, no trailing slash, not resolved.
namespace ThumbnailCache {

// Longest side of a thumbnail and its JPEG quality.
constexpr int maxPixelSize = 800;
constexpr int jpegQuality = 90;

// The cache root; empty when the platform reports no cache folder. Creates nothing.
QString thumbnailsDirectory();

// The cache folder of a media folder, created when `create` is set (empty on failure).
QString thumbnailDirectoryFor(const QString& mediaFolderPath, bool create);

// Where the thumbnail of a media file lies; empty when there is no cache root.
// Creates the folder only when `create` is set.
QString thumbnailPathFor(const QString& mediaFilePath, bool create = false);

// Asked right before a thumbnail is written; returning false keeps it in memory only.
using WriteCheck = std::function<bool()>;

// Makes the upright thumbnail of an image or video file (at most 800 px on the long side,
// JPEG quality 0.9), writes it atomically into the cache and returns it. Reuses a cached
// thumbnail that is not older than the media file and decodes; a stale one is made again,
// and one that no longer decodes is deleted and made again once. Blocking: call off the
// GUI thread. Prints only the video failure lines.
std::optional<QImage> generateThumbnail(const QString& mediaFilePath,
                                        const WriteCheck& mayWrite = {});

// Makes sure the cache holds a current thumbnail of the file without decoding one that is
// there: a non-empty thumbnail not older than its media file is trusted as it stands (one
// that no longer decodes is made again by generateThumbnail() when its image is needed);
// any other is made as generateThumbnail() makes it. True when a thumbnail is in the cache
// afterwards. For callers that do not use the image. Blocking: call off the GUI thread.
bool ensureThumbnail(const QString& mediaFilePath, const WriteCheck& mayWrite = {});

// Encodes and writes a thumbnail atomically, then dates it no earlier than its media file.
// Returns the image as it will decode from the cache, or none when nothing was written.
std::optional<QImage> writeThumbnail(const QImage& upright, const QString& mediaFilePath,
                                     const WriteCheck& mayWrite = {});

// The EXIF orientation of an image file, 1 when absent.
quint32 imageOrientation(const QString& imageFilePath);

// The bitmap redrawn upright as EXIF orientation `orientation` defines; other values
// return it unchanged.
QImage orientedImage(const QImage& image, quint32 orientation);

// Bytes of every "*.jpg" below the root except files named "preview.jpg".
quint64 cacheSizeBytes();

// Removes the root with everything in it and creates it again; false with `error` set when
// either step fails (also when the root does not exist).
bool clearCache(QString* error);

} // namespace ThumbnailCache

#include "library/ThumbnailCache.h"

#include "library/LibraryPaths.h"
#include "library/MediaTypes.h"
#include "library/VideoFrames.h"
#include "platform/Console.h"
#include "platform/ImageIO.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace ThumbnailCache {

namespace {

// A cached thumbnail is current when it is at least as new as its media file.
bool isCurrent(const QFileInfo& thumbnail, const QString& mediaFilePath)
{
    const QFileInfo media(mediaFilePath);
    if (!media.exists())
        return true;
    return thumbnail.lastModified() >= media.lastModified();
}

std::optional<QImage> loadCached(const QString& path)
{
    QImage image;
    if (!image.load(path, "JPEG") || image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> makeImageThumbnail(const QString& mediaFilePath, const WriteCheck& mayWrite)
{
    QString refusal;
    auto decoded = orv::ImageIO::decodeThumbnail(mediaFilePath, maxPixelSize, &refusal);
    if (!decoded) {
        // A sound picture too large to decode within bounds says why it shows no thumbnail.
        if (!refusal.isEmpty())
            orv::logLine(QStringLiteral("Failed to generate image thumbnail for ") +
                         lastPathComponent(mediaFilePath) + QStringLiteral(": ") + refusal);
        return std::nullopt;
    }
    const QImage upright = orientedImage(decoded->image, decoded->orientation);
    if (auto written = writeThumbnail(upright, mediaFilePath, mayWrite))
        return written;
    return upright;
}

} // namespace

QString thumbnailsDirectory()
{
    return orv::thumbnailCacheRoot();
}

QString thumbnailDirectoryFor(const QString& mediaFolderPath, bool create)
{
    const QString root = thumbnailsDirectory();
    if (root.isEmpty())
        return {};
    QString folder = mediaFolderPath;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString dir = root + QLatin1Char('/') + sha256Hex(folder);
    if (create)
        QDir().mkpath(dir); // A failure shows later as a failed write.
    return dir;
}

QString thumbnailPathFor(const QString& mediaFilePath, bool create)
{
    // The parent is the path without its last component, as the path string gives it.
    const int slash = mediaFilePath.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash > 0 ? mediaFilePath.left(slash) : QStringLiteral("/");
    const QString dir = thumbnailDirectoryFor(parent, create);
    if (dir.isEmpty())
        return {};
    return dir + QLatin1Char('/') + sha256Hex(mediaFilePath) + QStringLiteral(".jpg");
}

std::optional<QImage> writeThumbnail(const QImage& upright, const QString& mediaFilePath,
                                     const WriteCheck& mayWrite)
{
    const QString path = thumbnailPathFor(mediaFilePath, true);
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray bytes = orv::ImageIO::encode(upright, "JPEG", jpegQuality);
    if (bytes.isEmpty())
        return std::nullopt;
    if (mayWrite && !mayWrite())
        return std::nullopt;
    // A lost thumbnail is made again, so the write need not wait for the disk.
    if (!orv::ImageIO::writeFile(bytes, path, nullptr, orv::ImageIO::Durability::CacheOnly))
        return std::nullopt;
    // A media file dated in the future would otherwise make its thumbnail stale forever.
    const QDateTime mediaTime = QFileInfo(mediaFilePath).lastModified();
    if (mediaTime.isValid() && QFileInfo(path).lastModified() < mediaTime) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(mediaTime, QFileDevice::FileModificationTime);
    }
    QImage image;
    if (!image.loadFromData(bytes, "JPEG"))
        return std::nullopt;
    return image;
}

namespace {

std::optional<QImage> makeThumbnail(const QString& mediaFilePath, const WriteCheck& mayWrite)
{
    // The name says whether a file is a photo or a video; a photo's picture is then read by
    // what the file holds, and a movie saved under a photo's name is a photo that cannot be read.
    if (MediaTypes::isVideoFile(mediaFilePath))
        return VideoFrames::generateVideoThumbnail(mediaFilePath, mayWrite);
    return makeImageThumbnail(mediaFilePath, mayWrite);
}

} // namespace

std::optional<QImage> generateThumbnail(const QString& mediaFilePath, const WriteCheck& mayWrite)
{
    const QString cached = thumbnailPathFor(mediaFilePath, true);
    if (!cached.isEmpty()) {
        const QFileInfo info(cached);
        if (info.exists()) {
            if (isCurrent(info, mediaFilePath)) {
                if (auto image = loadCached(cached))
                    return image;
            }
            // Stale or damaged: make it again, once.
            QFile::remove(cached);
        }
    }
    return makeThumbnail(mediaFilePath, mayWrite);
}

bool ensureThumbnail(const QString& mediaFilePath, const WriteCheck& mayWrite)
{
    const QString cached = thumbnailPathFor(mediaFilePath, true);
    if (!cached.isEmpty()) {
        const QFileInfo info(cached);
        if (info.exists()) {
            // An empty file is certainly damaged; anything else is checked when decoded.
            if (info.size() > 0 && isCurrent(info, mediaFilePath))
                return true;
            QFile::remove(cached);
        }
    }
    makeThumbnail(mediaFilePath, mayWrite);
    return !cached.isEmpty() && QFileInfo::exists(cached);
}

quint32 imageOrientation(const QString& imageFilePath)
{
    return orv::ImageIO::orientationForFullDecode(imageFilePath);
}

QImage orientedImage(const QImage& image, quint32 orientation)
{
    return orv::ImageIO::applyOrientation(image, orientation);
}

quint64 cacheSizeBytes()
{
    const QString root = thumbnailsDirectory();
    if (root.isEmpty())
        return 0;
    quint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.suffix().toLower() != QLatin1String("jpg") ||
            info.fileName() == QLatin1String("preview.jpg"))
            continue;
        total += quint64(info.size());
    }
    return total;
}

bool clearCache(QString* error)
{
    const QString root = thumbnailsDirectory();
    if (root.isEmpty())
        return true;
    QDir dir(root);
    if (!dir.exists()) {
        if (error)
            *error = QStringLiteral("The folder “%1” doesn’t exist.").arg(root);
        return false;
    }
    if (!dir.removeRecursively()) {
        if (error)
            *error = QStringLiteral("The folder “%1” could not be removed completely.").arg(root);
        return false;
    }
    if (!QDir().mkpath(root)) {
        if (error)
            *error = QStringLiteral("The folder “%1” could not be created.").arg(root);
        return false;
    }
    return true;
}

} // namespace ThumbnailCache

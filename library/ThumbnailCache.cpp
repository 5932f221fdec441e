#include "library/ThumbnailCache.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace ThumbnailCache {

QString thumbnailsDirectory() { return orv::thumbnailCacheRoot(); }

QString thumbnailDirectoryFor(const QString& mediaFolderPath, bool create)
{
    const QString root = thumbnailsDirectory();
    if (root.isEmpty())
        return {};
    const QString dir = root + QLatin1Char('/') + sha256Hex(mediaFolderPath);
    if (create && !QDir().mkpath(dir))
        return {};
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

} // namespace ThumbnailCache

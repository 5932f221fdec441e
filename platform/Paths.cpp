/*
 * Builds per-user data and cache paths under the platform's writable standard locations, and a
 * resource directory that a mutex-guarded override replaces when it is non-empty.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace orv {

namespace {
QMutex g_resourceMutex;
QString g_resourceOverride;
} // namespace

QString appSupportDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no writable location known, an empty path is returned rather than a relative one.
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("Orvanta"));
}

QString thumbnailCacheRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("com.orvanta.thumbnails"));
}

QString resourceDirectory()
{
    {
        QMutexLocker lock(&g_resourceMutex);
        // An empty override means none, so setResourceDirectory with an empty string restores the
        // default.
        if (!g_resourceOverride.isEmpty())
            return g_resourceOverride;
    }
    const QString exeDir = QCoreApplication::applicationDirPath();
    // cleanPath folds the "..", so /opt/x/bin gives /opt/x/share/orvanta.
    return QDir::cleanPath(exeDir + QStringLiteral("/../share/orvanta"));
}

void setResourceDirectory(const QString& path)
{
    QMutexLocker lock(&g_resourceMutex);
    g_resourceOverride = path;
}

} // namespace orv

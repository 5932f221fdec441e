/*
 * Removes cached thumbnails of folders and files that left the library, then prunes cache folders
 * left empty. Media paths are mapped into the cache through ThumbnailCache with `create` false, so
 * cleaning never creates a folder. cleanupEmptyThumbnailDirectories is the shared last step:
 * deleteFolderCache and cleanupOrphanThumbnails hand it the folder that held what they removed,
 * and it climbs toward the cache root but never removes it. Nothing is kept between calls.
 */
#include "library/ThumbnailCleanup.h"

#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ThumbnailCleanup {

void deleteFolderCache(const Folder& folder)
{
    // Passing false means a cache folder that does not exist is not created just to be deleted.
    const QString directory = ThumbnailCache::thumbnailDirectoryFor(folder.path(), false);
    // An empty result means the platform reports no cache root, so there is nothing to delete.
    if (!directory.isEmpty() && QFileInfo::exists(directory)) {
        const QString name = lastPathComponent(folder.path());
        // removeRecursively returns false when any entry stays, so a failure may still have
        // removed part of the folder.
        if (QDir(directory).removeRecursively()) {
            orv::logLine(QStringLiteral("Successfully deleted cache for folder ") + name);
            const QString parent = QFileInfo(directory).absolutePath();
            const QString root = ThumbnailCache::thumbnailsDirectory();
            // A folder's cache folder usually sits directly under the root; then there is no
            // parent to prune, and the call is skipped.
            if (!root.isEmpty() && QDir::cleanPath(root) != QDir::cleanPath(parent))
                cleanupEmptyThumbnailDirectories(QUrl::fromLocalFile(parent));
        } else {
            orv::logLine(QStringLiteral("Error deleting cache for folder ") + name +
                         QStringLiteral(": The folder \"%1\" could not be removed completely.")
                             .arg(directory));
        }
    }
    // Children are visited even when this folder had no cache or its removal failed, since each
    // folder's cache is keyed by its own path.
    if (folder.children)
        for (const Folder& child : *folder.children)
            deleteFolderCache(child);
}

// A silent, flat variant of deleteFolderCache: no log lines, no recursion into subfolders and no
// pruning of emptied parents.
void dropThumbnailFolders(const QStringList& folderPaths)
{
    for (const QString& path : folderPaths) {
        const QString directory = ThumbnailCache::thumbnailDirectoryFor(path, false);
        if (!directory.isEmpty() && QFileInfo::exists(directory))
            QDir(directory).removeRecursively();
    }
}

// Emptied folders are collected first and pruned only after every file is removed, so a folder
// holding several of the thumbnails is checked once, after its last one is gone.
void cleanupOrphanThumbnails(const QStringList& paths)
{
    QStringList folders;
    for (const QString& path : paths) {
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(path, false);
        // Files that never had a thumbnail, or whose thumbnail is already gone, are skipped
        // without a log line.
        if (thumbnail.isEmpty() || !QFileInfo::exists(thumbnail))
            continue;
        QFile file(thumbnail);
        if (file.remove()) {
            orv::logLine(QStringLiteral("🗑️ 已清理孤立缩略图: ") +
                         lastPathComponent(thumbnail));
            const QString folder = QFileInfo(thumbnail).absolutePath();
            if (!folders.contains(folder))
                folders.append(folder);
        } else {
            // A file that could not be removed leaves its folder non-empty, so that folder is not
            // queued for pruning.
            orv::logLine(QStringLiteral("❌ 清理缩略图失败: ") + file.errorString());
        }
    }
    for (const QString& folder : std::as_const(folders))
        cleanupEmptyThumbnailDirectories(QUrl::fromLocalFile(folder));
}

void cleanupEmptyThumbnailDirectories(const QUrl& folderURL)
{
    const QString root = ThumbnailCache::thumbnailsDirectory();
    if (root.isEmpty())
        return;
    // Both sides are cleaned so that a trailing slash or "." segment cannot hide the root from the
    // loop's comparison.
    const QString cacheRoot = QDir::cleanPath(root);
    QString folder = QDir::cleanPath(urlPath(folderURL));
    // Only folders inside the cache are ever removed, and never the cache root itself.
    while (folder != cacheRoot && isPathInside(folder, cacheRoot)) {
        QDir dir(folder);
        // Hidden and system entries count, so a folder holding only a hidden file is kept; a
        // missing or non-empty folder ends the climb.
        if (!dir.exists() ||
            !dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .isEmpty())
            return;
        // rmdir fails if anything appeared since the listing, which also ends the climb.
        if (!QDir().rmdir(folder))
            return;
        orv::logLine(QStringLiteral("🗑️ 已清理空的缩略图目录: ") +
                     lastPathComponent(folder));
        // Moving to the parent, e.g. root/A/B removed, then root/A is tried, then root/A's parent
        // equals the root and the loop stops.
        folder = QFileInfo(folder).absolutePath();
    }
}

} // namespace ThumbnailCleanup

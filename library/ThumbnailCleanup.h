#pragma once

#include "library/Folder.h"

#include <QStringList>
#include <QUrl>

// Removes thumbnails of folders and files that left the library, and the cache folders
// that are left empty, never the cache root. Stateless: blocking calls on any thread,
// used by the folder library and the sync check.
namespace ThumbnailCleanup {

// Removes the thumbnail folders of the folder and of every folder of its tree, with the
// "Successfully deleted cache for folder " line for each.
void deleteFolderCache(const Folder& folder);
// Removes the thumbnail folders of the given folder paths, silently.
void dropThumbnailFolders(const QStringList& folderPaths);
// Removes the thumbnails of the given file paths, then the folders that left empty.
void cleanupOrphanThumbnails(const QStringList& paths);
// Removes the folder when empty, then each emptied parent up to the cache root.
void cleanupEmptyThumbnailDirectories(const QUrl& folderURL);

} // namespace ThumbnailCleanup

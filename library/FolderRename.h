#pragma once

#include "library/Folder.h"

#include <QString>
#include <QUrl>
#include <optional>

class EmbeddingStore;

// The disk and store side of renaming a folder: the name check, the move that never
// replaces anything, the move of the store rows, and the thumbnails named after the old
// paths. The folder library updates its roots and favourites around it. Stateless: blocking
// calls, made on the GUI thread by the folder library.
namespace FolderRename {

// Why `name` cannot name a folder in place (empty, ".", "..", "/" or NUL); none when it can.
std::optional<QString> folderNameError(const QString& name);

// Renames the folder at `oldPath` within its parent and moves the store rows of its files
// in one transaction; when the rows cannot follow, the folder is moved back. The new path,
// or none after the "Error renaming folder: " line when nothing was changed.
std::optional<QString> moveFolder(const QString& oldPath, const QString& newName,
                                  EmbeddingStore& store);

// Removes the thumbnail folders named after the old paths of `folder` and of `moved`, the
// same folder's tree read again at its new path.
void dropOldThumbnails(const Folder& folder, const Folder& moved, const QString& oldPath);

// Where `path`, inside the folder `from`, lies after that folder moved to `to`.
QUrl movedURL(const QString& path, const QString& from, const QString& to);

} // namespace FolderRename

/*
 * Renames a folder on disk and keeps the store in step with it: moveFolder checks the name, moves
 * the directory with moveWithoutReplacing, then asks the store to move its rows, and moves the
 * folder back when the store refuses. Each failure of moveFolder is logged and reported only as an
 * empty optional, never as text to the caller. dropOldThumbnails and movedURL work by swapping a
 * path prefix, so every path they get below the renamed folder must start with its old or new
 * path.
 */
#include "library/FolderRename.h"

#include "library/LibraryPaths.h"
#include "library/ThumbnailCleanup.h"
#include "platform/Console.h"
#include "store/EmbeddingStore.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Depth first, each parent before its children; a folder without a children list adds only its own
// path.
void collectFolderPaths(const Folder& folder, QStringList& paths)
{
    paths.append(folder.path());
    if (folder.children)
        for (const Folder& child : *folder.children)
            collectFolderPaths(child, paths);
}

// Moves a directory without ever replacing what is at the target.
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // With RENAME_NOREPLACE the kernel fails with EEXIST instead of overwriting, so checking the
    // target and moving happen as one step.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // The file system cannot refuse to replace by itself; check first instead.
        struct stat info {};
        // lstat rather than stat, so a dangling symbolic link at the target also counts as an
        // existing item.
        if (::lstat(target.constData(), &info) == 0)
            code = EEXIST;
        else if (::rename(source.constData(), target.constData()) == 0)
            return true;
        else
            code = errno;
    }
    // EEXIST, whether from the kernel or from the lstat check above, gets the message naming both
    // items; any other code gets the system's text for it.
    if (code == EEXIST)
        *error = QStringLiteral("\"%1\" cannot be renamed because an item named \"%2\" "
                                "already exists.")
                     .arg(lastPathComponent(from), lastPathComponent(to));
    else
        *error = QStringLiteral("\"%1\" could not be renamed: %2")
                     .arg(lastPathComponent(from), QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

} // namespace

namespace FolderRename {

// Only checks what a single path component cannot hold on disk; length and characters other than
// "/" and NUL are left to the file system.
std::optional<QString> folderNameError(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("The new name is empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" cannot be used as a folder name.").arg(name);
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return QStringLiteral("A folder name cannot contain \"/\" or a NUL character.");
    return std::nullopt;
}

std::optional<QString> moveFolder(const QString& oldPath, const QString& newName,
                                  EmbeddingStore& store)
{
    // A bad name is logged like any other failure, and the caller gets only the empty result, not
    // the reason.
    if (const std::optional<QString> problem = folderNameError(newName)) {
        orv::logLine(QStringLiteral("Error renaming folder: ") + *problem);
        return std::nullopt;
    }
    // The parent of the old path keeps the rename inside the same directory; at the root no second
    // slash is added, e.g. "/a" renamed to "b" gives "/b", and "/p/a" gives "/p/b".
    const QString parent = QFileInfo(oldPath).absolutePath();
    const QString newPath =
        parent == QLatin1String("/") ? parent + newName : parent + QLatin1Char('/') + newName;

    QString error;
    if (!moveWithoutReplacing(oldPath, newPath, &error)) {
        orv::logLine(QStringLiteral("Error renaming folder: ") + error);
        return std::nullopt;
    }
    // The vectors, tags and ratings follow their files; if they cannot, the folder goes
    // back so that the next sync check does not take the files for deleted.
    if (!store.renameFolderPaths(oldPath, newPath)) {
        QString undoError;
        // When the move back also fails, both lines are logged and the folder stays at newPath.
        if (!moveWithoutReplacing(newPath, oldPath, &undoError))
            orv::logLine(QStringLiteral("Error renaming folder: ") + undoError);
        orv::logLine(QStringLiteral("Error renaming folder: the library records of \"%1\" "
                                    "could not be moved.")
                         .arg(lastPathComponent(oldPath)));
        return std::nullopt;
    }
    return newPath;
}

void dropOldThumbnails(const Folder& folder, const Folder& moved, const QString& oldPath)
{
    // Processing makes the thumbnails again under the new paths.
    const QString newPath = moved.path();
    // Old paths come from two trees: the tree known before the move, and the tree read again after
    // it with each path's new prefix swapped back for oldPath, e.g. newPath "/p/b" and oldPath
    // "/p/a" turn "/p/b/x" into "/p/a/x". Paths found in both are kept once.
    QStringList oldFolders;
    collectFolderPaths(folder, oldFolders);
    QStringList movedFolders;
    collectFolderPaths(moved, movedFolders);
    for (const QString& path : std::as_const(movedFolders))
        oldFolders.append(oldPath + path.mid(newPath.size()));
    oldFolders.removeDuplicates();
    ThumbnailCleanup::dropThumbnailFolders(oldFolders);
}

QUrl movedURL(const QString& path, const QString& from, const QString& to)
{
    // Replaces the first from.size() characters of `path` with `to`; `path` must start with
    // `from`, e.g. "/p/a/x.jpg" moved from "/p/a" to "/p/b" gives "/p/b/x.jpg".
    return QUrl::fromLocalFile(to + path.mid(from.size()));
}

} // namespace FolderRename

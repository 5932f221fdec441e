#pragma once

#include "library/Folder.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Reads the disk for folder trees, media scans and the sync check. Tests put their own
// reader in place to simulate folders that cannot be read, which root cannot provoke
// through permissions.
class DirectoryReader {
public:
    struct Entry {
        QString name;
        bool isDirectory = false; // following symbolic links
        bool isSymlink = false;
        // Following symbolic links; FIFOs, sockets and devices are never media.
        bool isRegularFile = false;
    };
    // What is known about a path: there, certainly gone, or not determinable (I/O error,
    // no permission on a parent), in which case nothing may be deleted on its account.
    enum class PathState { Present, Gone, Unknown };

    virtual ~DirectoryReader() = default;

    // The directory's entries except "." and "..", hidden ones included, in the file
    // system's order; names that are not valid UTF-8 are left out. False with `error` set
    // when the directory cannot be listed.
    virtual bool list(const QString& dirPath, QList<Entry>& entries, QString& error) const;
    virtual PathState pathState(const QString& path) const;

    static const DirectoryReader& current();
    // Replaces the reader for the whole process (nullptr restores the real one). Only
    // for tests, set before any background work starts.
    static void setCurrentForTesting(const DirectoryReader* reader);
};

// The result of a recursive media scan.
struct MediaScan {
    QStringList files;             // media file paths in scan order
    QStringList unreadableFolders; // folders whose contents could not be listed

    // True when `path` lies in a folder that could not be listed, so its absence from
    // `files` says nothing about the disk.
    bool isHiddenByUnreadableFolder(const QString& path) const;
};

namespace FolderTree {

// Whether a folder is there, certainly gone (its parent is there, it is not), or offline:
// its parent is missing too, as when the drive it lives on is not mounted, or the disk
// cannot tell.
enum class Presence { present, gone, offline };
Presence presence(const QString& folderPath);

// True when the entry, a symbolic link inside `folderPath`, leads to that folder or to
// one of its ancestors, so that walking it would never end.
bool isLinkCycle(const QString& folderPath, const QString& entryPath);

// The folder's tree of subfolders, hidden folders left out, in the file system's order;
// symbolic links to folders are followed, except into a folder already on the path
// walked (a link cycle ends there). A folder that cannot be listed stands without
// children after the "Error building folder hierarchy: " line.
Folder build(const QUrl& folderURL);

// Every media file below the folder, depth first in the file system's order. Only regular
// files (links followed) count: a FIFO named clip.mp4 would block every reader. Hidden
// files and folders are skipped; symbolic links to folders are not entered, so a scan
// always ends and never yields a file twice through a link.
MediaScan findMediaFiles(const QString& folderPath, const QSet<QString>& mediaExtensions);

} // namespace FolderTree

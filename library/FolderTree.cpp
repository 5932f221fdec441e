/*
 * Reads the disk with POSIX calls: DirectoryReader lists entries and classifies paths, and the
 * walkers take their reader from DirectoryReader::current(), which returns a test reader when one
 * is installed. buildTree walks subfolders, following links but keeping the device and inode of
 * each folder on the current path to stop cycles; scanInto collects media files and never enters
 * linked folders. presence turns a Gone answer into gone only when the parent is Present, so a
 * missing mount point reads as offline.
 */
#include "library/FolderTree.h"

#include "library/LibraryPaths.h"
#include "platform/Console.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Atomic so that background walks read whatever setCurrentForTesting stored without a data race;
// null means the real reader.
std::atomic<const DirectoryReader*> g_testReader{nullptr};

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// closedir runs when the handle leaves scope, including on the early returns of list.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

QString childPath(const QString& folder, const QString& name)
{
    // Avoids a double slash when the folder is "/": "/" and "a" give "/a".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isHiddenName(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

// The directory's identity on disk, to recognise it again through another path.
struct DirId {
    // stat follows links, so a link and the folder it leads to share one identity.
    dev_t device;
    ino_t inode;
    bool operator==(const DirId&) const = default;
};

std::optional<DirId> dirId(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return DirId{info.st_dev, info.st_ino};
}

// `ancestors` holds the identities from the walk's start down to `path`; each child's is pushed
// before recursing and popped after, so two siblings leading to the same folder are both walked,
// but no folder is walked inside itself.
Folder buildTree(const DirectoryReader& reader, const QString& path, QList<DirId>& ancestors)
{
    Folder folder;
    folder.url = QUrl::fromLocalFile(path);
    QList<DirectoryReader::Entry> entries;
    QString error;
    // An unlisted folder stands with its URL only, no children.
    if (!reader.list(path, entries, error)) {
        orv::logLine(QStringLiteral("Error building folder hierarchy: ") + error);
        return folder;
    }
    QList<Folder> children;
    for (const DirectoryReader::Entry& entry : std::as_const(entries)) {
        if (isHiddenName(entry.name) || !entry.isDirectory)
            continue;
        const QString sub = childPath(path, entry.name);
        // A link to an ancestor of the walk's start is a cycle the walk cannot see.
        if (entry.isSymlink && FolderTree::isLinkCycle(path, sub))
            continue;
        // A subfolder whose identity cannot be read is still walked, without its own entry in
        // `ancestors`.
        const std::optional<DirId> id = dirId(sub);
        // A link back to a folder on the walked path would recurse without end.
        if (id && ancestors.contains(*id))
            continue;
        if (id)
            ancestors.append(*id);
        children.append(buildTree(reader, sub, ancestors));
        if (id)
            ancestors.removeLast();
    }
    if (!children.isEmpty())
        folder.children = children;
    return folder;
}

// A folder that cannot be listed is recorded and its whole subtree skipped, which later keeps the
// stored rows below it.
void scanInto(const DirectoryReader& reader, const QString& path,
              const QSet<QString>& mediaExtensions, MediaScan& scan)
{
    QList<DirectoryReader::Entry> entries;
    QString error;
    if (!reader.list(path, entries, error)) {
        scan.unreadableFolders.append(path);
        return;
    }
    for (const DirectoryReader::Entry& entry : std::as_const(entries)) {
        if (isHiddenName(entry.name))
            continue;
        const QString sub = childPath(path, entry.name);
        if (entry.isDirectory) {
            // Linked folders are neither entered nor treated as files.
            if (!entry.isSymlink)
                scanInto(reader, sub, mediaExtensions, scan);
            continue;
        }
        if (entry.isRegularFile && mediaExtensions.contains(pathExtension(entry.name)))
            scan.files.append(sub);
    }
}

} // namespace

bool DirectoryReader::list(const QString& dirPath, QList<Entry>& entries, QString& error) const
{
    // Cleared first, so entries never mix with a previous call's.
    entries.clear();
    const QByteArray native = QFile::encodeName(dirPath);
    DirHandle dir(::opendir(native.constData()));
    if (!dir) {
        error = QStringLiteral("The folder \"%1\" could not be listed: %2")
                    .arg(dirPath, errnoText(errno));
        return false;
    }
    // readdir returns null both at the end and on error; errno is zeroed before each call, so a
    // nonzero value after the loop means the listing stopped early.
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        // A name that is not valid UTF-8 does not survive as text: the entry would stand
        // for a file or folder nothing can open under that name, so it is left out.
        if (QFile::encodeName(entry.name) != QByteArrayView(name)) {
            // Reset because the calls above may set errno without readdir having failed.
            errno = 0;
            continue;
        }
        unsigned char type = item->d_type;
        // Some file systems leave d_type unset; lstat keeps a link recognisable as DT_LNK. If
        // lstat fails the type stays unknown and the entry is neither folder nor file.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            const QByteArray full = native + '/' + name;
            if (::lstat(full.constData(), &info) == 0)
                type = IFTODT(info.st_mode);
        }
        // stat follows the link; a dangling link stays marked as a symlink with both flags false.
        if (type == DT_LNK) {
            entry.isSymlink = true;
            struct stat info {};
            const QByteArray full = native + '/' + name;
            if (::stat(full.constData(), &info) == 0) {
                entry.isDirectory = S_ISDIR(info.st_mode);
                entry.isRegularFile = S_ISREG(info.st_mode);
            }
        } else {
            entry.isDirectory = type == DT_DIR;
            entry.isRegularFile = type == DT_REG;
        }
        entries.append(entry);
        // Reset after each entry so that only readdir's own failure is left in errno at the end.
        errno = 0;
    }
    if (errno != 0) {
        error = QStringLiteral("The folder \"%1\" could not be read to the end: %2")
                    .arg(dirPath, errnoText(errno));
        return false;
    }
    return true;
}

DirectoryReader::PathState DirectoryReader::pathState(const QString& path) const
{
    struct stat info {};
    // lstat does not follow links, so a dangling link at the path counts as Present.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return PathState::Present;
    // Only these two answers prove that nothing is there; anything else (EACCES, EIO,
    // a stale mount) leaves the question open.
    return (errno == ENOENT || errno == ENOTDIR) ? PathState::Gone : PathState::Unknown;
}

const DirectoryReader& DirectoryReader::current()
{
    // Built once, on first use.
    static const DirectoryReader real;
    const DirectoryReader* test = g_testReader.load();
    return test ? *test : real;
}

void DirectoryReader::setCurrentForTesting(const DirectoryReader* reader)
{
    g_testReader.store(reader);
}

bool MediaScan::isHiddenByUnreadableFolder(const QString& path) const
{
    return isPathInsideAny(path, unreadableFolders);
}

namespace FolderTree {

Presence presence(const QString& folderPath)
{
    const DirectoryReader& reader = DirectoryReader::current();
    switch (reader.pathState(folderPath)) {
    case DirectoryReader::PathState::Present:
        return Presence::present;
    case DirectoryReader::PathState::Unknown:
        return Presence::offline;
    case DirectoryReader::PathState::Gone:
        break;
    }
    // The parent is found by trimming trailing slashes and cutting at the last one, e.g. "/a/b/"
    // gives "/a", and "/a" gives "/" because qMax keeps at least one character.
    QString parent = folderPath;
    while (parent.size() > 1 && parent.endsWith(QLatin1Char('/')))
        parent.chop(1);
    parent = parent.left(qMax<qsizetype>(1, parent.lastIndexOf(QLatin1Char('/'))));
    return reader.pathState(parent) == DirectoryReader::PathState::Present ? Presence::gone
                                                                           : Presence::offline;
}

bool isLinkCycle(const QString& folderPath, const QString& entryPath)
{
    // canonicalFilePath is empty for a path that does not exist, so a dangling link is never a
    // cycle.
    const QString target = QFileInfo(entryPath).canonicalFilePath();
    const QString folder = QFileInfo(folderPath).canonicalFilePath();
    return !target.isEmpty() && !folder.isEmpty() && isPathInside(folder, target);
}

Folder build(const QUrl& folderURL)
{
    const QString path = urlPath(folderURL);
    QList<DirId> ancestors;
    // Seeded with the start folder, so a link back to it stops the walk at once.
    if (const std::optional<DirId> id = dirId(path))
        ancestors.append(*id);
    Folder folder = buildTree(DirectoryReader::current(), path, ancestors);
    // The caller's URL replaces the one rebuilt from the path, so the result compares equal to
    // what was asked for.
    folder.url = folderURL;
    return folder;
}

MediaScan findMediaFiles(const QString& folderPath, const QSet<QString>& mediaExtensions)
{
    MediaScan scan;
    QString root = folderPath;
    // Trailing slashes are trimmed, keeping a lone "/", so collected paths have single separators,
    // e.g. "/m//" scans as "/m" and yields "/m/x.jpg".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    scanInto(DirectoryReader::current(), root, mediaExtensions, scan);
    return scan;
}

} // namespace FolderTree

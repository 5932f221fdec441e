// The folder sync check: brings the library back in line with the disk after files and
// folders changed while the program was not looking.

#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <memory>

// What the background part of a check found.
struct OrvManage::SyncOutcome {
    // The GUI-side input of finishFolderSyncCheck: roots gone from disk and every media file the
    // scan found.
    QList<Folder> missingRoots;
    QList<QUrl> foundFiles;
};

namespace {

// The background part's findings, handed to the GUI thread.
struct SyncFindings {
    QList<Folder> missingRoots;
    QList<QUrl> foundFiles;
};

// Presence is measured once per root, so the cleanup step and the per-root loop see the same
// answer.
struct RootCheck {
    Folder root;
    FolderTree::Presence presence = FolderTree::Presence::present;
};

// The stored paths of a root whose files are really gone from the disk. Files inside a
// folder that could not be listed, and files whose absence cannot be confirmed, keep their
// rows: an unreadable folder is not an empty one.
QStringList vanishedPaths(const QStringList& stored, const QSet<QString>& found,
                          const MediaScan& scan)
{
    QStringList vanished;
    const DirectoryReader& reader = DirectoryReader::current();
    // A path counts as vanished only when it was not found, is not under an unreadable folder, and
    // the reader reports it as Gone.
    for (const QString& path : stored) {
        if (found.contains(path) || scan.isHiddenByUnreadableFolder(path))
            continue;
        if (reader.pathState(path) == DirectoryReader::PathState::Gone)
            vanished.append(path);
    }
    return vanished;
}

using RootCleanup = std::function<void(const QList<Folder>& goneRoots)>;

// Classifies every root first, then cleans up the gone roots in one call, then scans the remaining
// roots and prunes their stale rows. All of this runs on the worker.
SyncFindings performFolderSyncCheck(EmbeddingStore& store, const QList<Folder>& roots,
                                    const QSet<QString>& extensions,
                                    const RootCleanup& cleanupGoneRoots)
{
    QList<RootCheck> checks;
    QList<Folder> gone;
    for (const Folder& root : roots) {
        checks.append({root, FolderTree::presence(root.path())});
        if (checks.last().presence == FolderTree::Presence::gone)
            gone.append(root);
    }
    SyncFindings outcome;
    // Called even when no root is gone; with an empty list the cleanup loop does nothing.
    cleanupGoneRoots(gone);

    // Shared across roots, so with overlapping roots a file found under one is not treated as
    // vanished under another. Each file is reported only once.
    QSet<QString> found;
    for (const RootCheck& check : std::as_const(checks)) {
        const QString path = check.root.path();
        if (check.presence == FolderTree::Presence::gone) {
            orv::logLine(QStringLiteral("⚠️ 根文件夹已被外部删除: ") + path);
            outcome.missingRoots.append(check.root);
            continue;
        }
        // An offline root keeps its rows and contributes no found files.
        if (check.presence == FolderTree::Presence::offline) {
            orv::logLine(QStringLiteral("📴 根文件夹暂时无法访问，保留其数据: ") + path);
            continue;
        }
        const MediaScan scan = FolderTree::findMediaFiles(path, extensions);
        for (const QString& folder : scan.unreadableFolders)
            orv::logLine(QStringLiteral("⚠️ 无法读取文件夹，跳过其清理: ") +
                         folder);
        for (const QString& file : scan.files)
            found.insert(file);
        // Candidates are all stored rows whose path starts with the root's path.
        const QStringList vanished = vanishedPaths(store.fetchPathsWithPrefix(path), found, scan);
        if (vanished.isEmpty())
            continue;
        orv::logLine(QStringLiteral("🗑️ 清理已删除文件的数据库记录: %1 条")
                         .arg(vanished.size()));
        // Rows are deleted before their thumbnails, and only for paths confirmed gone.
        store.deletePaths(vanished);
        OrvManage::cleanupOrphanThumbnails(vanished);
    }
    // QSet order is unspecified, so the found files come out in no particular order.
    outcome.foundFiles.reserve(found.size());
    for (const QString& file : std::as_const(found))
        outcome.foundFiles.append(QUrl::fromLocalFile(file));
    return outcome;
}

} // namespace

// Snapshots the roots on the GUI thread and runs the check on a worker. The returned future
// finishes after the GUI-side part has run, or straight away if the manager is gone when the
// worker starts.
QFuture<void> OrvManage::checkFolderSyncStatus()
{
    const QList<Folder> roots = m_libraryFolders;
    const QSet<QString> extensions = supportedImageExtensions | supportedVideoExtensions;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    QPointer<OrvManage> self(this);
    EmbeddingStore* db = &store();
    orv::runAsync(orv::Qos::UserInitiated, [self, db, roots, extensions, done] {
        if (!self) {
            done->finish();
            return;
        }
        // The background part uses only values and static helpers, never the manager.
        const SyncFindings findings =
            performFolderSyncCheck(*db, roots, extensions, [self, db](const QList<Folder>& gone) {
                cleanupDeletedRootFolderCaches(self, *db, gone);
            });
        // done is finished here even when the manager is gone, so anyone waiting on the future is
        // never left hanging.
        orv::postToMain([self, findings, done] {
            if (self)
                self->finishFolderSyncCheck({findings.missingRoots, findings.foundFiles});
            done->finish();
        });
    });
    return future;
}

// Runs on the worker. Each gone root's cache and store rows are deleted there, while cancelling
// its task is posted to the GUI thread; that cancel can run after the rows are already gone.
void OrvManage::cleanupDeletedRootFolderCaches(const QPointer<OrvManage>& manager,
                                               EmbeddingStore& store,
                                               const QList<Folder>& missingRoots)
{
    for (const Folder& root : missingRoots) {
        const QString path = root.path();
        orv::logLine(QStringLiteral("🧹 清理已删除根文件夹的缓存: ") + path);
        deleteFolderCache(root);
        orv::postToMain([manager, path] {
            if (manager)
                manager->cancelBackgroundTask(path);
        });
        store.deleteFolder(path);
    }
}

// Missing roots are matched by URL, and their bookmarks by path. Roots are saved before the
// structures are synced, so removed roots are not walked.
void OrvManage::finishFolderSyncCheck(const SyncOutcome& outcome)
{
    QList<Folder> roots = m_libraryFolders;
    roots.removeIf([&](const Folder& root) {
        for (const Folder& missing : outcome.missingRoots)
            if (missing.url == root.url)
                return true;
        return false;
    });
    for (const Folder& missing : outcome.missingRoots)
        m_rootBookmarks.remove(missing.path());
    setLibraryFolders(roots);
    saveBookmarks();

    syncAllFolderStructures();
    dropVanishedSelection();

    startProcessingPerRoot(outcome.foundFiles);
    // When nothing is selected, this reload scans every root again and starts processing for each.
    loadImages();
    refreshAllTags();
}

// Deletes each path's thumbnail if one exists and logs a failure without stopping. It then prunes
// each emptied thumbnail directory once.
void OrvManage::cleanupOrphanThumbnails(const QStringList& paths)
{
    QStringList folders;
    for (const QString& path : paths) {
        const QString thumbnail = ThumbnailCache::thumbnailPathFor(path, false);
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
            orv::logLine(QStringLiteral("❌ 清理缩略图失败: ") + file.errorString());
        }
    }
    for (const QString& folder : std::as_const(folders))
        cleanupEmptyThumbnailDirectories(QUrl::fromLocalFile(folder));
}

// Walks upward from the folder and stops at the first missing, non-empty or undeletable directory,
// or at the cache root. With cache root /c and folder /c/a/b, an empty /c/a/b goes, then /c/a if
// it is now empty, and the walk stops before /c.
void OrvManage::cleanupEmptyThumbnailDirectories(const QUrl& folderURL)
{
    const QString root = ThumbnailCache::thumbnailsDirectory();
    if (root.isEmpty())
        return;
    const QString cacheRoot = QDir::cleanPath(root);
    QString folder = QDir::cleanPath(urlPath(folderURL));
    // Only folders inside the cache are ever removed, and never the cache root itself.
    while (folder != cacheRoot && isPathInside(folder, cacheRoot)) {
        QDir dir(folder);
        // Hidden and system entries count, so a directory holding only a hidden file is kept.
        if (!dir.exists() ||
            !dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .isEmpty())
            return;
        if (!QDir().rmdir(folder))
            return;
        orv::logLine(QStringLiteral("🗑️ 已清理空的缩略图目录: ") +
                     lastPathComponent(folder));
        folder = QFileInfo(folder).absolutePath();
    }
}

// Each pass reads the current roots, replaces one, and saves at once. The store is therefore
// written once per root.
void OrvManage::syncAllFolderStructures()
{
    for (qsizetype i = 0; i < m_libraryFolders.size(); ++i) {
        QList<Folder> roots = m_libraryFolders;
        roots[i] = syncFolderStructure(roots[i]);
        setLibraryFolders(roots);
        saveBookmarks();
    }
}

// Recurses through the known children, then adds new subdirectories. A folder whose state is not
// Present is returned unchanged, children included.
Folder OrvManage::syncFolderStructure(const Folder& folder)
{
    const QString path = folder.path();
    const DirectoryReader& reader = DirectoryReader::current();
    if (reader.pathState(path) != DirectoryReader::PathState::Present)
        return folder;

    QList<Folder> children;
    if (folder.children) {
        for (const Folder& child : *folder.children) {
            // A subfolder whose absence cannot be confirmed keeps its place in the tree.
            if (reader.pathState(child.path()) == DirectoryReader::PathState::Gone) {
                orv::logLine(QStringLiteral("🧹 移除已删除的子文件夹: ") +
                             child.path());
                deleteFolderCache(child);
                cancelBackgroundTask(child.path());
                continue;
            }
            children.append(syncFolderStructure(child));
        }
    }

    QList<DirectoryReader::Entry> entries;
    QString error;
    // A listing failure is logged; the known children are kept and no new ones are added.
    if (!reader.list(path, entries, error)) {
        orv::logLine(QStringLiteral("❌ 读取文件夹内容失败: ") + error);
    } else {
        for (const DirectoryReader::Entry& entry : std::as_const(entries)) {
            // Dot-named entries and plain files never become subfolders.
            if (entry.name.startsWith(QLatin1Char('.')) || !entry.isDirectory)
                continue;
            const QString entryPath = path + QLatin1Char('/') + entry.name;
            const QUrl entryURL = QUrl::fromLocalFile(entryPath);
            const bool known = std::any_of(children.cbegin(), children.cend(),
                                           [&](const Folder& c) { return c.url == entryURL; });
            // Known children are matched by URL. A symlink that loops back into its own path is
            // skipped.
            if (known || (entry.isSymlink && FolderTree::isLinkCycle(path, entryPath)))
                continue;
            orv::logLine(QStringLiteral("📁 发现新的子文件夹: ") + entryPath);
            children.append(buildFolderHierarchy(entryURL));
        }
    }
    // A folder with no subfolders gets no children list at all, rather than an empty one.
    Folder synced{folder.url, std::nullopt};
    if (!children.isEmpty())
        synced.children = children;
    return synced;
}

/*
 * Runs the sync check: performFolderSyncCheck measures each root as present, gone or offline, has
 * the gone roots cleaned through a callback, then scans each present root and deletes only the
 * rows of files the disk confirms as gone. check() runs it on a worker through OwnedWork with the
 * store pointer, roots and extensions captured by value, and hands the findings to the caller's
 * context through continueOn. syncFolderStructure is separate and runs on the GUI thread, pruning
 * confirmed-gone subfolders from a Folder tree and adding newly listed ones.
 */
#include "library/FolderSync.h"

#include "library/FolderTree.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCleanup.h"
#include "platform/Console.h"
#include "platform/FutureWatch.h"
#include "store/EmbeddingStore.h"

#include <algorithm>
#include <memory>

namespace {

// A root paired with its presence, measured once so that the cleanup and the loop over roots agree
// on it.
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
    // A stored path is dropped only when no scan so far found it, no unreadable folder covers it
    // and the reader answers Gone; an Unknown answer keeps the row.
    QStringList vanished;
    const DirectoryReader& reader = DirectoryReader::current();
    for (const QString& path : stored) {
        if (found.contains(path) || scan.isHiddenByUnreadableFolder(path))
            continue;
        if (reader.pathState(path) == DirectoryReader::PathState::Gone)
            vanished.append(path);
    }
    return vanished;
}

using RootCleanup = std::function<void(const QList<Folder>& goneRoots)>;

FolderSync::Findings performFolderSyncCheck(EmbeddingStore& store, const QList<Folder>& roots,
                                            const QSet<QString>& extensions,
                                            const RootCleanup& cleanupGoneRoots,
                                            const std::atomic<bool>& stopping)
{
    QList<RootCheck> checks;
    QList<Folder> gone;
    // Every root's presence is taken before any cleanup or scanning starts.
    for (const Folder& root : roots) {
        checks.append({root, FolderTree::presence(root.path())});
        if (checks.last().presence == FolderTree::Presence::gone)
            gone.append(root);
    }
    FolderSync::Findings outcome;
    // Runs before the stopping check, so gone roots are cleaned even when the loop below breaks at
    // once; with no gone root it gets an empty list.
    cleanupGoneRoots(gone);

    // Shared by all roots: a file found under an earlier root is never counted as vanished under a
    // later one whose stored prefix also covers it, as when one root lies inside another.
    QSet<QString> found;
    for (const RootCheck& check : std::as_const(checks)) {
        // Its owner is going: the roots not checked yet wait for the next check.
        if (stopping.load())
            break;
        const QString path = check.root.path();
        if (check.presence == FolderTree::Presence::gone) {
            orv::logLine(QStringLiteral("⚠️ 根文件夹已被外部删除: ") + path);
            // Its rows and caches were already dropped by the cleanup above; here it is only
            // reported.
            outcome.missingRoots.append(check.root);
            continue;
        }
        if (check.presence == FolderTree::Presence::offline) {
            // An offline root is neither reported nor cleaned, and its files add nothing to
            // foundFiles.
            orv::logLine(QStringLiteral("📴 根文件夹暂时无法访问，保留其数据: ") + path);
            continue;
        }
        const MediaScan scan = FolderTree::findMediaFiles(path, extensions);
        for (const QString& folder : scan.unreadableFolders)
            orv::logLine(QStringLiteral("⚠️ 无法读取文件夹，跳过其清理: ") +
                         folder);
        for (const QString& file : scan.files)
            found.insert(file);
        // The stored rows are those under the root's path prefix, compared against everything
        // found so far.
        const QStringList vanished = vanishedPaths(store.fetchPathsWithPrefix(path), found, scan);
        if (vanished.isEmpty())
            continue;
        orv::logLine(QStringLiteral("🗑️ 清理已删除文件的数据库记录: %1 条")
                         .arg(vanished.size()));
        // Rows first, then the thumbnails of the same paths.
        store.deletePaths(vanished);
        ThumbnailCleanup::cleanupOrphanThumbnails(vanished);
    }
    // foundFiles follows the set's iteration order, not the scan order.
    outcome.foundFiles.reserve(found.size());
    for (const QString& file : std::as_const(found))
        outcome.foundFiles.append(QUrl::fromLocalFile(file));
    return outcome;
}

} // namespace

FolderSync::FolderSync(StoreAccess store, QSet<QString> mediaExtensions, TaskCanceller cancel)
    : m_store(std::move(store)), m_extensions(std::move(mediaExtensions)),
      m_cancel(std::move(cancel))
{
}

QFuture<void> FolderSync::check(const QList<Folder>& roots, QObject* context,
                                FindingsHandler finish)
{
    // The canceller must run on the GUI thread, so the worker reaches it only through this channel
    // to the caller's context.
    const orv::OwnerChannel toCaller(context);
    // The store is resolved once here on the GUI thread; the worker holds only the pointer, and
    // m_work being the last member makes destruction wait for the check first.
    EmbeddingStore* db = &m_store();
    const QFuture<Findings> checking =
        m_work.run(orv::Qos::UserInitiated, [toCaller, db, roots, extensions = m_extensions,
                                             cancel = m_cancel](const std::atomic<bool>& stopping) {
            // The background part uses only values and static helpers, never its caller.
            const auto cleanupGoneRoots = [toCaller, db, cancel](const QList<Folder>& gone) {
                for (const Folder& root : gone) {
                    const QString path = root.path();
                    orv::logLine(QStringLiteral("🧹 清理已删除根文件夹的缓存: ") +
                                 path);
                    // Per gone root: thumbnails, then the cancel posted to the GUI thread, then
                    // the store rows; the posted cancel may run after the rows are gone.
                    ThumbnailCleanup::deleteFolderCache(root);
                    toCaller.send([cancel, path] { cancel(path); });
                    db->deleteFolder(path);
                }
            };
            return performFolderSyncCheck(*db, roots, extensions, cleanupGoneRoots, stopping);
        });
    // The findings are delivered on the context's thread; the returned future covers both the work
    // and the handler.
    return orv::continueOn(checking, context, std::move(finish));
}

Folder FolderSync::syncFolderStructure(const Folder& folder) const
{
    const QString path = folder.path();
    const DirectoryReader& reader = DirectoryReader::current();
    // Gone and Unknown both return the tree unchanged, so a folder that cannot be seen keeps all
    // its children.
    if (reader.pathState(path) != DirectoryReader::PathState::Present)
        return folder;

    QList<Folder> children;
    if (folder.children) {
        for (const Folder& child : *folder.children) {
            // A subfolder whose absence cannot be confirmed keeps its place in the tree.
            if (reader.pathState(child.path()) == DirectoryReader::PathState::Gone) {
                orv::logLine(QStringLiteral("🧹 移除已删除的子文件夹: ") +
                             child.path());
                ThumbnailCleanup::deleteFolderCache(child);
                // Called directly, since this method runs on the GUI thread.
                m_cancel(child.path());
                continue;
            }
            // Surviving children are synced recursively before new ones are looked for, so they
            // are known by URL below.
            children.append(syncFolderStructure(child));
        }
    }

    QList<DirectoryReader::Entry> entries;
    QString error;
    // A listing failure keeps the surviving children and only skips discovering new ones.
    if (!reader.list(path, entries, error)) {
        orv::logLine(QStringLiteral("❌ 读取文件夹内容失败: ") + error);
    } else {
        for (const DirectoryReader::Entry& entry : std::as_const(entries)) {
            if (entry.name.startsWith(QLatin1Char('.')) || !entry.isDirectory)
                continue;
            const QString entryPath = path + QLatin1Char('/') + entry.name;
            const QUrl entryURL = QUrl::fromLocalFile(entryPath);
            // Matched by URL against the children kept so far, so a subfolder already in the tree
            // is not built a second time.
            const bool known = std::any_of(children.cbegin(), children.cend(),
                                           [&](const Folder& c) { return c.url == entryURL; });
            if (known || (entry.isSymlink && FolderTree::isLinkCycle(path, entryPath)))
                continue;
            orv::logLine(QStringLiteral("📁 发现新的子文件夹: ") + entryPath);
            children.append(FolderTree::build(entryURL));
        }
    }
    // Only the URL is carried over; an empty child list becomes no list at all, as buildTree does.
    Folder synced{folder.url, std::nullopt};
    if (!children.isEmpty())
        synced.children = children;
    return synced;
}

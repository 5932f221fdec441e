/*
 * Reads and writes lists of folder bookmark data in the user defaults, and resolves stored
 * bookmarks back into roots or favourite URLs. Saving asks for a fresh bookmark for each folder
 * and falls back to the one remembered by path only while that folder is offline; one failure
 * aborts the save. Resolving keeps unavailable folders with their data in an `offline` map. The
 * caller feeds that map back through remember or rememberFavorites, so later saves can reuse it.
 */
#include "library/FolderBookmarks.h"

#include "library/FolderTree.h"
#include "platform/Bookmark.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QSettings>
#include <QVariant>
#include <memory>

namespace {

std::unique_ptr<QSettings> userDefaults()
{
    return orv::UserDefaults::open();
}

// Each bookmark goes in as a QByteArray variant, which stored() requires when reading back. sync()
// writes the settings out at once.
void storeBookmarks(const char* key, const QList<QByteArray>& list)
{
    QVariantList value;
    for (const QByteArray& data : list)
        value.append(data);
    const std::unique_ptr<QSettings> settings = userDefaults();
    settings->setValue(QLatin1String(key), value);
    settings->sync();
}

} // namespace

std::optional<QList<QByteArray>> FolderBookmarks::stored(const char* key)
{
    const QVariant value = userDefaults()->value(QLatin1String(key));
    // An absent key gives none, so a caller can tell a never-saved list from a saved empty one.
    if (!value.isValid())
        return std::nullopt;
    QList<QByteArray> result;
    // An empty list reads back from the INI file as an empty string or an empty list.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
        return result;
    // Any other type, or any item that is not a byte array, rejects the whole value rather than
    // part of it.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        result.append(item.toByteArray());
    }
    return result;
}

std::optional<QByteArray> FolderBookmarks::bookmarkFor(const Folder& folder,
                                                       QHash<QString, QByteArray>& remembered,
                                                       QString* error)
{
    const QString path = folder.path();
    // A fresh bookmark always replaces the remembered one for its path, so the fallback below uses
    // the latest one that could be made.
    if (std::optional<QByteArray> data = orv::Bookmark::create(path, error)) {
        remembered.insert(path, *data);
        return data;
    }
    // A folder on a volume that is away keeps its bookmark until it is back.
    const auto known = remembered.constFind(path);
    // The remembered bookmark is used only while the folder is offline. A folder that is present
    // but cannot be bookmarked fails.
    if (known != remembered.cend() && FolderTree::presence(path) == FolderTree::Presence::offline)
        return *known;
    return std::nullopt;
}

void FolderBookmarks::keep(QHash<QString, QByteArray>& into,
                           const QHash<QString, QByteArray>& bookmarks)
{
    // Entries under the same path are overwritten; entries not in `bookmarks` stay.
    for (auto it = bookmarks.cbegin(); it != bookmarks.cend(); ++it)
        into.insert(it.key(), it.value());
}

void FolderBookmarks::saveRoots(const QList<Folder>& roots)
{
    QList<QByteArray> list;
    for (const Folder& root : roots) {
        QString error;
        const std::optional<QByteArray> data = bookmarkFor(root, m_rootBookmarks, &error);
        // Returning before storeBookmarks leaves the stored list as it was, though bookmarks made
        // for earlier roots are already remembered in m_rootBookmarks.
        if (!data) {
            orv::logLine(QStringLiteral("Error saving bookmarks: ") + error);
            return;
        }
        list.append(*data);
    }
    storeBookmarks(rootsKey, list);
}

void FolderBookmarks::saveFavorites(const QList<Folder>& favorites)
{
    QList<QByteArray> list;
    for (const Folder& favorite : favorites) {
        QString error;
        const std::optional<QByteArray> data = bookmarkFor(favorite, m_favoriteBookmarks, &error);
        if (!data) {
            orv::logLine(QStringLiteral("Error saving favorite bookmarks: ") + error);
            return;
        }
        list.append(*data);
    }
    storeBookmarks(favoritesKey, list);
}

FolderBookmarks::RestoredRoots FolderBookmarks::resolveRoots(const QList<QByteArray>& bookmarks)
{
    RestoredRoots restored;
    for (const QByteArray& data : bookmarks) {
        const orv::Bookmark::Resolution resolved = orv::Bookmark::resolve(data);
        // Checked first, so an unavailable volume keeps its root instead of being skipped below as
        // a failure.
        if (resolved.failure == orv::Bookmark::Failure::Unavailable) {
            // The drive or parent folder is away: keep the root, offline, with its
            // bookmark, so that its rows, tags and ratings survive until it is back.
            orv::logLine(QStringLiteral("📴 根文件夹暂时无法访问，保留: ") + resolved.path);
            restored.roots.append(Folder{QUrl::fromLocalFile(resolved.path), std::nullopt});
            restored.offline.insert(resolved.path, data);
            continue;
        }
        if (!resolved.ok()) {
            orv::logLine(QStringLiteral("Could not resolve bookmark, skipping. Error: ") +
                         resolved.error);
            continue;
        }
        // A root whose access cannot be started is dropped without a log line.
        if (!orv::Bookmark::startAccess(resolved.path))
            continue;
        restored.roots.append(FolderTree::build(QUrl::fromLocalFile(resolved.path)));
    }
    return restored;
}

FolderBookmarks::RestoredFavorites
FolderBookmarks::resolveFavorites(const QList<QByteArray>& bookmarks)
{
    RestoredFavorites restored;
    for (const QByteArray& data : bookmarks) {
        const orv::Bookmark::Resolution resolved = orv::Bookmark::resolve(data);
        // Unlike roots, an unavailable favourite is logged as a failure before it is kept.
        if (!resolved.ok()) {
            orv::logLine(QStringLiteral("Could not resolve favorite bookmark, skipping. Error: ") +
                         resolved.error);
            // A favourite on a drive that is away stays, like a root there, until it is back.
            if (resolved.failure == orv::Bookmark::Failure::Unavailable) {
                restored.folders.append(QUrl::fromLocalFile(resolved.path));
                restored.offline.insert(resolved.path, data);
            }
            continue;
        }
        if (!orv::Bookmark::startAccess(resolved.path))
            continue;
        restored.folders.append(QUrl::fromLocalFile(resolved.path));
    }
    return restored;
}

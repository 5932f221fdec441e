#pragma once

#include "library/Folder.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The bookmarks of the library's roots and favourites in the settings, under
// "libraryFolders" and "favoriteFolders": writing them, and resolving them back to folders.
// It remembers the last bookmark of each root, so that a root on a volume that is away
// keeps the bookmark it was restored with.
//
// Threading: the instance is used on the GUI thread; the static resolve functions are
// blocking and run on any thread. Owned by the folder library.
class FolderBookmarks {
public:
    static constexpr const char* rootsKey = "libraryFolders";
    static constexpr const char* favoritesKey = "favoriteFolders";

    // The list stored under `key`; none when absent or not such a list.
    static std::optional<QList<QByteArray>> stored(const char* key);

    // Stores the roots' bookmarks; on a failure, the "Error saving bookmarks: " line and the
    // stored list stays as it was.
    void saveRoots(const QList<Folder>& roots);
    // The same for favourites, with the "Error saving favorite bookmarks: " line.
    static void saveFavorites(const QList<Folder>& favorites);

    // Roots restored from stored bookmarks: folders whose volume is away stand offline,
    // without a tree, and keep their bookmark data.
    struct RestoredRoots {
        QList<Folder> roots;
        QHash<QString, QByteArray> offline;
    };
    static RestoredRoots resolveRoots(const QList<QByteArray>& bookmarks);
    // The favourites' folders that still resolve.
    static QList<QUrl> resolveFavorites(const QList<QByteArray>& bookmarks);

    // Keeps the bookmarks of offline roots, by path.
    void remember(const QHash<QString, QByteArray>& bookmarks);
    // The root at `path` left the library or moved.
    void forget(const QString& path) { m_rootBookmarks.remove(path); }

private:
    std::optional<QByteArray> bookmarkForRoot(const Folder& root, QString* error);

    // The last bookmark of each root by path, kept for roots that are offline.
    QHash<QString, QByteArray> m_rootBookmarks;
};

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
// It remembers the last bookmark of each root and favourite, so that a folder on a volume
// that is away keeps the bookmark it was restored with.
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
    void saveFavorites(const QList<Folder>& favorites);

    // Roots restored from stored bookmarks: folders whose volume is away stand offline,
    // without a tree, and keep their bookmark data.
    struct RestoredRoots {
        QList<Folder> roots;
        QHash<QString, QByteArray> offline;
    };
    static RestoredRoots resolveRoots(const QList<QByteArray>& bookmarks);
    // The favourites' folders that still resolve, and those whose volume is away, which
    // stay favourites with their bookmark data.
    struct RestoredFavorites {
        QList<QUrl> folders;
        QHash<QString, QByteArray> offline;
    };
    static RestoredFavorites resolveFavorites(const QList<QByteArray>& bookmarks);

    // Keeps the bookmarks of offline roots or favourites, by path.
    void remember(const QHash<QString, QByteArray>& bookmarks) { keep(m_rootBookmarks, bookmarks); }
    void rememberFavorites(const QHash<QString, QByteArray>& bookmarks)
    {
        keep(m_favoriteBookmarks, bookmarks);
    }
    // The root or favourite at `path` left its list or moved.
    void forget(const QString& path) { m_rootBookmarks.remove(path); }
    void forgetFavorite(const QString& path) { m_favoriteBookmarks.remove(path); }

private:
    // A new bookmark for the folder, or the remembered one while its volume is away.
    static std::optional<QByteArray>
    bookmarkFor(const Folder& folder, QHash<QString, QByteArray>& remembered, QString* error);
    static void keep(QHash<QString, QByteArray>& into, const QHash<QString, QByteArray>& bookmarks);

    // The last bookmark of each root and favourite by path, kept for folders that are
    // offline.
    QHash<QString, QByteArray> m_rootBookmarks;
    QHash<QString, QByteArray> m_favoriteBookmarks;
};

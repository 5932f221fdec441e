#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

// One entry the sidebar can select: a folder row of the favourites or the library trees, a
// rating or a tag. Section titles and the "No tags" note are no entries.
struct SidebarEntry {
    enum class Kind { folder, rating, tag };
    // The section of a folder row: a folder that is a favourite and lies in the library has
    // a row in each.
    enum class FolderType { favorite, library };

    Kind kind = Kind::folder;
    // Folder rows: the section the row belongs to and the folder's identity.
    FolderType folderType = FolderType::library;
    QString folderID;
    // Rating rows: 1 to 5.
    int rating = 0;
    // Tag rows: the tag as stored.
    QString tag;

    static SidebarEntry forFolder(FolderType type, const QString& folderID);
    static SidebarEntry forRating(int rating);
    static SidebarEntry forTag(const QString& tag);

    // The folder row's URL, rebuilt from its identity.
    QUrl folderURL() const { return QUrl(folderID); }

    // The entry's name in the list, unique per row: "favorite-<identity>",
    // "library-<identity>", "rating-n" or "tag-<tag>". Remembers which rows were open.
    QString key() const;

    friend bool operator==(const SidebarEntry& a, const SidebarEntry& b);
};

Q_DECLARE_METATYPE(SidebarEntry)

/*
 * Builds sidebar entries of three kinds through named factories. Each entry gets a string key and
 * an equality that look only at its own kind's fields, so unrelated fields never matter.
 */
#include "app/sidebar/SidebarEntry.h"

SidebarEntry SidebarEntry::forFolder(FolderType type, const QString& folderID)
{
    SidebarEntry entry;
    entry.kind = Kind::folder;
    entry.folderType = type;
    entry.folderID = folderID;
    return entry;
}

SidebarEntry SidebarEntry::forRating(int rating)
{
    SidebarEntry entry;
    entry.kind = Kind::rating;
    entry.rating = rating;
    return entry;
}

SidebarEntry SidebarEntry::forTag(const QString& tag)
{
    SidebarEntry entry;
    entry.kind = Kind::tag;
    entry.tag = tag;
    return entry;
}

QString SidebarEntry::key() const
{
    switch (kind) {
    case Kind::folder:
        // A favourite folder with id x gives "favorite-x", and every other folder type gives
        // "library-x". A rating of 3 gives "rating-3".
        return (folderType == FolderType::favorite ? QStringLiteral("favorite-")
                                                   : QStringLiteral("library-")) +
               folderID;
    case Kind::rating:
        return QStringLiteral("rating-") + QString::number(rating);
    case Kind::tag:
        return QStringLiteral("tag-") + tag;
    }
    // Only a kind outside the three cases gets an empty key.
    return {};
}

bool operator==(const SidebarEntry& a, const SidebarEntry& b)
{
    // Entries of different kinds are never equal, whatever their other fields hold.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case SidebarEntry::Kind::folder:
        return a.folderType == b.folderType && a.folderID == b.folderID;
    case SidebarEntry::Kind::rating:
        return a.rating == b.rating;
    case SidebarEntry::Kind::tag:
        return a.tag == b.tag;
    }
    // Only a kind outside the three cases reaches this line.
    return false;
}

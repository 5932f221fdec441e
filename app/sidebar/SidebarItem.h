#pragma once

#include "library/Folder.h"

// One folder row of the sidebar.
struct SidebarItem {
    enum class ItemType { favorite, library };

    Folder folder;
    ItemType type = ItemType::library;

    // "favorite-" or "library-" followed by the folder's identity; the sidebar's selection
    // value of folder rows.
    QString id() const;

    friend bool operator==(const SidebarItem& a, const SidebarItem& b)
    {
        return a.type == b.type && a.folder == b.folder;
    }
};

// "favorite" or "library".
QString itemTypeName(SidebarItem::ItemType type);

size_t qHash(const SidebarItem& item, size_t seed = 0);

/*
 * Gives a folder row its selection value and a hash that mixes in both the folder and the section,
 * as equality compares both.
 */
#include "app/sidebar/SidebarItem.h"

#include <QHashFunctions>

QString itemTypeName(SidebarItem::ItemType type)
{
    return type == SidebarItem::ItemType::favorite ? QStringLiteral("favorite")
                                                   : QStringLiteral("library");
}

QString SidebarItem::id() const
{
    return itemTypeName(type) + QLatin1Char('-') + folder.id();
}

size_t qHash(const SidebarItem& item, size_t seed)
{
    seed = qHash(item.folder, seed);
    // The section's enum value is combined after the folder's hash.
    return QtPrivate::QHashCombine()(seed, static_cast<int>(item.type));
}

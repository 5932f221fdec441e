/*
 * Serialises a folder tree to and from JSON, recursing over children, and gives folders their
 * identity, path, equality and hash. fromJson rejects the whole tree when any node lacks a valid
 * strict URL or a child entry is not an object. A missing or null "children" gives a leaf.
 */
#include "library/Folder.h"

#include "library/LibraryPaths.h"

#include <QHashFunctions>
#include <QJsonArray>

QString Folder::id() const
{
    return url.toString(QUrl::FullyEncoded);
}

QString Folder::path() const
{
    return urlPath(url);
}

QJsonObject Folder::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
    if (children) {
        QJsonArray list;
        for (const Folder& child : *children)
            list.append(child.toJson());
        object.insert(QStringLiteral("children"), list);
    }
    return object;
}

std::optional<Folder> Folder::fromJson(const QJsonObject& object)
{
    const QJsonValue urlValue = object.value(QStringLiteral("url"));
    if (!urlValue.isString())
        return std::nullopt;
    // StrictMode makes a URL with disallowed characters invalid, so such a record is rejected
    // rather than repaired.
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    Folder folder{url, std::nullopt};
    const QJsonValue childrenValue = object.value(QStringLiteral("children"));
    if (childrenValue.isUndefined() || childrenValue.isNull())
        return folder;
    if (!childrenValue.isArray())
        return std::nullopt;
    QList<Folder> children;
    for (const QJsonValue& value : childrenValue.toArray()) {
        std::optional<Folder> child = value.isObject() ? fromJson(value.toObject()) : std::nullopt;
        if (!child)
            return std::nullopt;
        children.append(*child);
    }
    folder.children = std::move(children);
    return folder;
}

bool operator==(const Folder& a, const Folder& b)
{
    return a.url == b.url && a.children == b.children;
}

size_t qHash(const Folder& folder, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, folder.url);
    // The presence marker tells absent children from an empty list, as operator== also does by
    // comparing the optionals. Each child hash chains on the running seed, so order matters, as in
    // equality.
    seed = combine(seed, folder.children ? 1 : 0);
    if (folder.children) {
        seed = combine(seed, folder.children->size());
        for (const Folder& child : *folder.children)
            seed = qHash(child, seed);
    }
    return seed;
}

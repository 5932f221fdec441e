#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <optional>

// One node of a folder tree: a folder on disk and its subfolders in listing order.
// `children` is absent (not empty) for a folder without subfolders.
struct Folder {
    QUrl url;
    std::optional<QList<Folder>> children;

    // The absolute string of the URL; every lookup of folders by identity compares these.
    QString id() const;

    // The URL's path: absolute, percent-decoded, without a trailing slash.
    QString path() const;

    // {"url": "<url>", "children": [...]}; "children" only when present.
    QJsonObject toJson() const;
    // "url" is required; a record without "children" gives absent children.
    static std::optional<Folder> fromJson(const QJsonObject& object);

    friend bool operator==(const Folder& a, const Folder& b);
};

// Hashes the URL, a presence marker for the children and, when present, their count and
// each child in order, so that hashing agrees with equality.
size_t qHash(const Folder& folder, size_t seed = 0);

Q_DECLARE_METATYPE(Folder)

#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Path helpers shared by every part of the library manager. Use these instead of a plain
// startsWith(): "/x/Photos2/a.jpg" is not inside "/x/Photos".

// The path of a file URL: absolute, percent-decoded, without a trailing slash ("/" stays).
QString urlPath(const QUrl& url);

// True when `path` is `folder` itself or lies below it: equal, or beginning with `folder`
// followed by "/". A trailing slash on `folder` is ignored. An empty folder contains nothing.
bool isPathInside(const QString& path, const QString& folder);
// True when `path` is inside one of `folders`.
bool isPathInsideAny(const QString& path, const QStringList& folders);

// The lower-cased text after the last "." of the last path component; empty when none.
QString pathExtension(const QString& path);

// The last path component.
QString lastPathComponent(const QString& path);

// A file's modification time in seconds since 1970 (with its fraction), 0 when it cannot be
// read. The value stored with every image vector and compared by the store's hasVector:
// use this one function wherever a vector is written or checked.
double fileModificationTime(const QString& path);

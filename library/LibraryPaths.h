#pragma once

#include <QString>
#include <QUrl>

// Path helpers shared by every part of the library manager. Use these instead of a plain
// startsWith(): "/x/Photos2/a.jpg" is not inside "/x/Photos".

// The path of a file URL: absolute, percent-decoded, without a trailing slash ("/" stays).
QString urlPath(const QUrl& url);

// True when `path` is `folder` itself or lies below it: equal, or beginning with `folder`
// followed by "/". A trailing slash on `folder` is ignored. An empty folder contains nothing.
bool isPathInside(const QString& path, const QString& folder);

// The lower-cased text after the last "." of the last path component; empty when none.
QString pathExtension(const QString& path);

// The last path component.
QString lastPathComponent(const QString& path);

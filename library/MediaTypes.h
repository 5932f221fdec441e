#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The file types the library lists and processes, by lower-case extension without the dot.
namespace MediaTypes {

// The 56 image extensions, in their canonical order.
const QStringList& imageExtensionList();
// The 21 video literals as written (two repeat); the set built from them has 19 members.
const QStringList& videoExtensionLiterals();

const QSet<QString>& supportedImageExtensions();
const QSet<QString>& supportedVideoExtensions();

// By the path's last extension, lower-cased: IMG_1.JPG is an image, a.tar.gz is "gz".
bool isImageFile(const QString& path);
bool isVideoFile(const QString& path);
bool isMediaFile(const QString& path);

} // namespace MediaTypes

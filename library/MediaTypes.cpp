/*
 * Classifies a path as an image, a video or either, by looking up its extension (as
 * pathExtension() gives it) in two sets. Each set is built once, on first use, from the matching
 * literal list, so those lists stay the one place a type is added.
 */
#include "library/MediaTypes.h"

#include "library/LibraryPaths.h"

namespace MediaTypes {

const QStringList& imageExtensionList()
{
    static const QStringList list = {
        "jpg",  "jpeg", "png", "gif", "webp", "tiff", "tif", "heic", "heif", "cr3", "cr2",  "crw",
        "nef",  "nrw",  "arw", "srf", "sr2",  "dng",  "raf", "orf",  "rw2",  "raw", "srw",  "pef",
        "ptx",  "rwl",  "dcs", "dcr", "k25",  "kdc",  "mrw", "x3f",  "erf",  "mef", "iiq",  "bmp",
        "dib",  "icns", "psd", "psb", "ico",  "cur",  "xbm", "jp2",  "jpx",  "fpx", "pict", "pic",
        "qtif", "sgi",  "tga", "pnm", "pbm",  "pgm",  "ppm", "hdr"};
    return list;
}

const QStringList& videoExtensionLiterals()
{
    static const QStringList list = {"mp4",  "m4v",  "mov",  "avi", "mkv", "wmv", "flv",
                                     "webm", "hevc", "h265", "m4v", "qt",  "f4v", "asf",
                                     "wmv",  "ogv",  "3gp",  "3g2", "mxf", "r3d", "braw"};
    return list;
}

const QSet<QString>& supportedImageExtensions()
{
    // A function-local static: built on the first call and returned by every later one. C++ makes
    // that first initialisation happen once, even with concurrent callers.
    static const QSet<QString> set(imageExtensionList().begin(), imageExtensionList().end());
    return set;
}

const QSet<QString>& supportedVideoExtensions()
{
    static const QSet<QString> set(videoExtensionLiterals().begin(),
                                   videoExtensionLiterals().end());
    return set;
}

bool isImageFile(const QString& path)
{
    return supportedImageExtensions().contains(pathExtension(path));
}

bool isVideoFile(const QString& path)
{
    return supportedVideoExtensions().contains(pathExtension(path));
}

bool isMediaFile(const QString& path)
{
    // An extension found in neither set is neither kind, so the call returns false.
    return isImageFile(path) || isVideoFile(path);
}

} // namespace MediaTypes

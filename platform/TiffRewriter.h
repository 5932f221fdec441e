#pragma once

#include "platform/JpegLosslessTransform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

// Writes an edited TIFF back the way it was written. The picture is decoded through libtiff
// at its own depth (bits and sample format per sample, samples per pixel, extra samples,
// photometric interpretation, planar configuration), turned or cut on its samples, and coded
// again with the source's compression (a JPEG at the quality its tables show), predictor,
// fill order and byte order, in strips or tiles as the source was. Where libtiff cannot write
// the source's compression (old-style JPEG, a codec that can only be read or is not built
// in), the nearest lossless one is used: CCITT Group 4 for a bilevel picture, Deflate
// otherwise; old-style JPEG and YCbCr subsampled outside JPEG come back as RGB.
//
// The metadata is carried at the level of the file, never read into a model: every entry of
// the picture's directory comes through as the file holds it (type, count and value bytes),
// but those that describe the coding or the geometry. The EXIF, GPS and interoperability
// directories come through entry by entry, with the pixel dimensions of the EXIF directory
// changed, and the maker note keeps its offset in the file, so that a maker note whose
// values sit at offsets counted from the TIFF header (as Canon's) stays valid byte for byte;
// the rest of the file is laid out around it. Reduced-resolution copies (SubIFDs) are left
// out: they would show the picture as it was.
// Safe from any thread; prints nothing and never throws.
namespace TiffRewriter {

using Operation = JpegLosslessTransform::Operation;

// What an edit does to the stored picture: keep `storedClip` of it (the whole picture when
// null), then apply `operation` to what is kept.
struct Edit {
    Operation operation = Operation::none;
    QRect storedClip;
};

// The picture of a TIFF file as its first directory describes it.
struct Picture {
    QSize storedSize;
    quint16 orientation = 1; // the Orientation tag, 1 when absent
};
std::optional<Picture> picture(QByteArrayView file);

// Why the picture of the TIFF file at `path` cannot be written back as it is coded (a
// coding libtiff decodes into a form that cannot be coded again, more than one picture, a
// picture too large to hold in memory); none when it can, and for a file that libtiff cannot
// read at all (the edit reports that). Reads the directory alone.
std::optional<QString> refusal(const QString& path);

enum class Failure {
    none,
    unreadable, // no TIFF libtiff can open
    damaged,    // a strip or tile does not decode
    refused,    // refusal() has the reason
    unwritable, // the new file could not be coded or laid out
};

struct Result {
    std::optional<QByteArray> file;
    Failure failure = Failure::none;
    QString reason;
    // Metadata that could not be carried (a directory that cannot be followed, an entry of
    // an unknown type): the file is written without it.
    QStringList lostMetadata;
};

// The whole new file of `file` with `edit` applied. Written upright: the Orientation tag
// says 1 where the file had one; the size tags, the resolutions (swapped on a quarter turn),
// the XMP packet's size and orientation properties and the EXIF directory's pixel
// dimensions follow the new picture.
Result rewritten(QByteArrayView file, const Edit& edit);

} // namespace TiffRewriter

} // namespace orv

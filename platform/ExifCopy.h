#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace orv {

// Carries a photo's metadata (EXIF, IPTC, XMP, comment) over to a freshly encoded copy of
// its pixels, so that an edit written back keeps the camera data.
class ExifCopy {
public:
    // Reads the metadata of the file at `sourcePath` and writes it into `encoded`, an image
    // file held in memory whose pixels are upright and `pixelSize` large: the orientation
    // becomes 1, the pixel dimensions follow `pixelSize`, and the embedded thumbnail is
    // dropped because it shows the old pixels. On failure `encoded` is left unchanged and
    // `error` says why. A source without metadata succeeds without changes.
    static bool copyMetadata(const QString& sourcePath, QByteArray& encoded, QSize pixelSize,
                             QString* error = nullptr);
};

} // namespace orv

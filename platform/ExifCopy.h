#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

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

    // The EXIF data of the file at `sourcePath` (HEIF included) made fit for a new upright
    // picture of `pixelSize` as above, encoded as TIFF data for formats whose EXIF block is
    // written by their own encoder. Empty when the source has none; none on failure, with
    // the reason in `error`.
    static std::optional<QByteArray> exifBlock(const QString& sourcePath, QSize pixelSize,
                                               QString* error = nullptr);
};

} // namespace orv

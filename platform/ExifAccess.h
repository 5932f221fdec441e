#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// exiv2 0.27 still hands images out through std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace orv {

// The one way into exiv2. exiv2 0.27 picks its parser from the file's content, and its
// parsers for movies and ISO-BMFF files (HEIC, CR3, MP4) overflow buffers, abort and loop
// for ever on damaged files, beyond the reach of try/catch. So an image is opened here
// with the parser of the format its first bytes show, and only when that format is one
// exiv2 reads soundly (ContentSniffer::isSafeForExiv2). HEIF pictures have their EXIF read
// through libheif instead. Safe from any thread.
namespace ExifAccess {

// The file as an exiv2 image whose metadata is not read yet; nullptr when the file is not
// a regular file of a format exiv2 may see. Reading the metadata may throw exiv2's errors.
std::unique_ptr<Exiv2::Image> openImage(const QString& path);

// The same for an image file held in memory; `bytes` must outlive the image.
std::unique_ptr<Exiv2::Image> openImage(const QByteArray& bytes);

// The EXIF data of a file: read by exiv2 for the formats above, from the primary image's
// EXIF block through libheif for HEIF. Empty data when the file has none; none when the
// file is not one of these formats or cannot be read. Throws nothing.
std::optional<Exiv2::ExifData> readExif(const QString& path);

} // namespace ExifAccess

} // namespace orv

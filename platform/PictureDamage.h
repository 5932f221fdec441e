#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orv {

// Whether a picture file is cut short or corrupt, asked before a photo is rewritten: some
// decoders fill what is missing with grey and report success, and writing that back would
// make the damage permanent. Checked by content, not by name:
// - JPEG: every scan read by libjpeg, whose warnings tell a scan cut short or corrupt from
//   quirks that change no pixel (JpegScanCheck);
// - PNG: every chunk whole with a matching checksum, up to IEND, and the image data a
//   complete zlib stream;
// - WebP and HEIF: the container's boxes or chunk size within the file (for HEIF, bytes
//   after its whole metadata and media data boxes are data appended, not damage).
// Other formats are not checked. Safe from any thread; prints nothing.
namespace PictureDamage {

// The decoder's words for the damage; none when the file looks whole, cannot be read at all
// (the read that follows reports it) or is of a format not checked here.
std::optional<QString> ofFile(const QString& path);
std::optional<QString> ofBytes(const QByteArray& bytes);

} // namespace PictureDamage

} // namespace orv

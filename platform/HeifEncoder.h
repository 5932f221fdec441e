#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace orv {

// Writes HEIF pictures (HEIC: HEVC-coded) through libheif, for edits written back in the
// file's own format. Safe from any thread; prints nothing and never throws.
namespace HeifEncoder {

// Whether libheif was built here with an HEVC encoder; without one no HEIC can be written.
bool canEncodeHevc();

// `image` as a HEIC file held in memory, coded at `quality` (0-100), with the colour
// profile of the primary picture of `profileSource` (a HEIF file; none when empty) and
// `exif`, EXIF data starting with its TIFF header, attached when not empty. None on
// failure, with the reason in `error`.
std::optional<QByteArray> encode(const QImage& image, int quality, const QString& profileSource,
                                 const QByteArray& exif, QString* error = nullptr);

// The number of pictures the HEIF file holds at its top level (a burst or a sequence holds
// several); none when libheif cannot read it.
std::optional<int> topLevelImageCount(const QString& path);

} // namespace HeifEncoder

} // namespace orv

#pragma once

#include "platform/MediaDecoders.h"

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

// Whether HEIC files of `bits` bits a luma sample can be written at that depth.
bool canEncodeBitDepth(int bits);
// Tests stand in for an encoder that writes no more than `bits` bits; 0 lifts the limit.
void limitBitDepthForTesting(int bits);

// The bits of a luma sample of the file's primary picture (8, or 10 for HEVC Main 10...);
// none when libheif cannot read it.
std::optional<int> lumaBitDepth(const QString& path);

// The primary picture turned by the file's transform boxes, at its own depth: a picture of
// more than 8 bits comes in 16 bits a channel, so that a rewrite loses none of them. None
// when it cannot be decoded.
std::optional<QImage> decodeKeepingDepth(const QString& path);

// `image` as a HEIC file held in memory, coded at `quality` (0-100) and at the bit depth of
// the primary picture of `profileSource` (a HEIF file; 8 bits when empty), with that picture's
// colour profile and `exif`, EXIF data starting with its TIFF header, attached when not
// empty. None on failure, with the reason in `error`; also when that depth cannot be kept.
std::optional<QByteArray> encode(const QImage& image, int quality, const QString& profileSource,
                                 const QByteArray& exif, QString* error = nullptr);

// The number of pictures the HEIF file holds at its top level (a burst or a sequence holds
// several); none when libheif cannot read it.
std::optional<int> topLevelImageCount(const QString& path);

// The file's primary picture and the pictures tied to it, as libheif finds them; none when it
// cannot read them.
std::optional<HeifLayout> layout(const QString& path);

// The file cropped as `request` says (see MediaDecoders::cropHeif); none, with the reason in
// `error`, on failure.
std::optional<HeifCropResult> crop(const QString& path, const HeifCropRequest& request,
                                   QString* error = nullptr);

} // namespace HeifEncoder

} // namespace orv

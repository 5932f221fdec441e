#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace orv {

// What a picture file carries after its picture: the video of a phone's motion photo, further
// pictures (previews, depth or gain maps, the second view of a stereo pair), padding. Decoders
// stop at the end of the picture and never see it, so a rewrite must put it back itself.
// Safe from any thread; prints nothing.
namespace PictureTrailer {

struct Trailer {
    // Everything after the picture, as it stands in the file; empty when nothing follows it.
    QByteArray bytes;
    // Pictures that a JPEG's multi-picture index (an APP2 "MPF" segment) lists besides the
    // first. The index finds them by their offset from itself, which changes with the size
    // of a rewritten first picture.
    int indexedPictures = 0;
};

// The offset just past the picture: past the first end-of-image marker outside the JPEG's
// segments and scans, the PNG's IEND chunk, or the WebP's RIFF chunk. None for other formats
// and for a file whose structure ends before its picture does (cut short).
std::optional<qsizetype> pictureEnd(QByteArrayView file);

// The pictures beside the first that a JPEG's MPF index lists, by its NumberOfImages or its
// entry list, whichever says more; 0 without an index.
int indexedPictures(QByteArrayView jpeg);

Trailer ofBytes(QByteArrayView file);
// An empty trailer when the file cannot be read.
Trailer ofFile(const QString& path);

} // namespace PictureTrailer

} // namespace orv

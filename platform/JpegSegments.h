#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace orv {

// What describes a JPEG's picture, carried into a new coding of it as the file holds it.
// The APPn and COM segments (JFIF, EXIF, XMP and its extension, ICC, FPXR, MPF, JUMBF, IPTC
// and Photoshop's digest, Adobe, comments, and whatever else a camera or an application
// writes there) go into the new file byte for byte and in their order; only what an edit
// makes untrue is changed, where it stands: the EXIF orientation, sizes and thumbnail, the
// XMP's orientation and size properties, the pictures an XMP packet holds (a depth map, a
// portrait's original), and the Adobe segment's colour transform where the new coding needs
// another. Nothing is read into a model and written back. Safe from any thread; prints
// nothing and never throws.
namespace JpegSegments {

// One segment of a JPEG's header.
struct Segment {
    uchar marker = 0;
    qsizetype start = 0; // of the 0xFF before the marker
    qsizetype size = 0;  // marker and length field included
    QByteArrayView bytes(QByteArrayView file) const { return file.sliced(start, size); }
    QByteArrayView body(QByteArrayView file) const { return file.sliced(start + 4, size - 4); }
    bool operator==(const Segment&) const = default;
};

// The segments from SOI up to the first scan, in order. Fill bytes, and stray bytes that
// decoders pass over, are passed over; the list ends at a segment that does not fit in the
// file. `scanStart` is where the first scan's marker stands (-1 when none was reached).
QList<Segment> header(QByteArrayView jpeg, qsizetype* scanStart = nullptr);

// Whether a segment of `marker` describes the picture (APPn, COM) rather than codes it.
bool describes(uchar marker);

// A picture that an XMP packet holds as base64 text, as phones keep a portrait's depth map
// (GDepth:Data), its confidence map (GDepth:Confidence) and the original photo before its
// background was blurred (GImage:Data).
struct XmpPicture {
    QString property; // "GDepth:Data", "GDepth:Confidence" or "GImage:Data"
    QByteArray bytes; // the picture file, decoded from base64
};

// The pictures held in the main XMP packet of `jpeg` and in the extended packet it names.
QList<XmpPicture> xmpPictures(QByteArrayView jpeg);

// The same picture after the edit, in the same format; none when it cannot be made.
using PictureEdit = std::function<std::optional<QByteArray>(const XmpPicture& picture)>;

struct Changes {
    QSize size; // of the new picture, which is stored upright
    // How each picture an XMP packet holds is edited with the photo. Without it they are
    // carried as they stand.
    PictureEdit xmpPicture;
};

// The new file of a picture: `coded`, a new coding of the picture of `source` (its own APPn
// and COM segments are dropped; an Adobe segment of its own only tells the colour transform
// its coding needs), with the segments of `source` carried as above:
// - EXIF: orientation 1 and the new pixel dimensions, patched in place; its thumbnail made
//   again from `coded` at the old one's size along its longer side, coded as the old one
//   was but baseline, or removed where it cannot be made or does not fit;
// - the main XMP packet: tiff:Orientation 1, tiff:ImageWidth/ImageLength,
//   exif:PixelXDimension/PixelYDimension and GDepth:ImageWidth/ImageHeight follow the new
//   picture wherever the packet has them, as attributes or as elements;
// - pictures in the main or the extended packet: replaced by what `xmpPicture` makes of
//   them; the extended packet is then written again in chunks of its own and the main
//   packet's HasExtendedXMP names its new digest.
// No segment is added that `source` did not have. None, with the reason in `refusal`, when
// a picture in the XMP cannot be edited or the main packet would outgrow its segment.
// `warning` says what could not be changed in the EXIF block; the block is then left as it
// is, or dropped where it would still turn the upright picture.
std::optional<QByteArray> carried(QByteArrayView source, QByteArrayView coded,
                                  const Changes& changes, QString* refusal = nullptr,
                                  QString* warning = nullptr);

} // namespace JpegSegments

} // namespace orv

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace orv {

// Changes an EXIF block where its values stand. The block is the TIFF structure that starts
// with "II*\0" or "MM\0*", as a JPEG's APP1 holds it after "Exif\0\0", a PNG's eXIf chunk, a
// WebP's EXIF chunk and a HEIF file's Exif item after its offset word. Nothing is read into
// a model and written back: no offset moves, so a maker note whose values sit at offsets of
// its own (counted from the TIFF header, as Canon's are) and every tag nothing here knows
// come through byte for byte. Safe from any thread; prints nothing and never throws.
namespace ExifPatch {

struct Changes {
    // IFD0's Orientation, where the block has one; none leaves it as it is.
    std::optional<quint16> orientation;
    // The new picture's size: PixelXDimension and PixelYDimension of the Exif IFD, and
    // ImageWidth and ImageLength of IFD0, where the block has them; none leaves them.
    std::optional<QSize> pixelSize;
};

// `tiff` with `changes` made in place. None, with the reason in `error`, when the block is no
// TIFF structure that can be followed, or a value cannot take the new number in the field it
// has (a width past 65535 in a SHORT).
std::optional<QByteArray> patched(QByteArray tiff, const Changes& changes,
                                  QString* error = nullptr);

// IFD0's Orientation (1 to 8); none when the block has none or cannot be followed.
std::optional<quint16> orientation(QByteArrayView tiff);

// Where the JPEG thumbnail that IFD1 points at lies in the block.
struct Thumbnail {
    qsizetype offset = 0; // from the start of the block
    qsizetype length = 0;
};
// None when the block has no IFD1, or its IFD1 holds no JPEG thumbnail that lies within the
// block.
std::optional<Thumbnail> thumbnail(QByteArrayView tiff);

// `tiff` with its IFD1 thumbnail replaced by `jpeg`, an upright JPEG of `size` pixels (IFD1's
// ImageWidth and ImageLength follow it, and its Orientation becomes 1, where IFD1 has them). The
// new bytes go where the old ones stood: at the end of the block the block is cut there and `jpeg`
// appended; elsewhere they are written over the old ones when they fit. When they cannot fit, or
// the block would grow past `maxSize` bytes, the thumbnail is removed instead (withoutThumbnail),
// so that no thumbnail of the old picture is left. A block without a thumbnail comes back as it is.
QByteArray withThumbnail(QByteArray tiff, QByteArrayView jpeg, QSize size, qsizetype maxSize);

// `tiff` with a thumbnail of the new picture in place of its IFD1 thumbnail: as large as the
// old one along its longer side (never larger than the picture), lying the way the picture
// lies, coded as a baseline JPEG over white, since a JPEG holds no transparency. `picture` is
// asked for only when a thumbnail is to be made. Where none can be made, or IFD1 holds no JPEG
// thumbnail (uncompressed strips), the old one is removed (withoutThumbnail).
QByteArray withThumbnailOf(QByteArray tiff, const std::function<QImage()>& picture,
                           qsizetype maxSize);

// `tiff` without IFD1: IFD0's link to it is cleared, and IFD1's entries and the thumbnail it
// points at are zeroed, or cut off where they end the block. A block without IFD1, or one
// that cannot be followed, comes back as it is.
QByteArray withoutThumbnail(QByteArray tiff);

} // namespace ExifPatch

} // namespace orv

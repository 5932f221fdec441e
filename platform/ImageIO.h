#pragma once

#include "platform/AtomicFileWriter.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// A decoded bitmap and the EXIF orientation (1-8) that still has to be applied to show it
// upright. Decoders that turn the picture themselves (libheif, LibRaw's full decode) report
// 1, so the orientation is applied exactly once whichever decoder ran.
struct DecodedImage {
    QImage image;
    quint32 orientation = 1;
};

// Which decoder a file goes to.
enum class ImageDecoderKind { Qt, CameraRaw, Heif };

// Why a sound picture is decoded neither whole nor reduced here.
enum class PictureRefusal {
    none,
    tooManyPixels,      // more than maxPixelCount, in a format that cannot be decoded reduced
    wholeCodingTooLarge // a JPEG over the limit whose coding needs every coefficient at once
};

// Reading and writing image files: Qt's readers for common formats (JPEG decoded at reduced
// size through DCT scaling), LibRaw for camera raw, libheif for HEIC/HEIF and exiv2 for the
// EXIF orientation and embedded thumbnails. The decoder is chosen by what the file holds,
// not by its name. Every function is safe from any thread, prints nothing and never throws.
// Only regular files are read (a FIFO would block the reader), and PNG chunks larger than
// the file are refused before decoding; a PNG's texts and profiles beyond
// ContentSniffer::maxPngMetadataBytes are left out and its pixels read. Pictures that
// declare more than maxPixelCount pixels are refused, except JPEGs that can be decoded one
// row at a time (ScaledJpegReader): those are decoded at the size asked for, whole pictures
// at no more than reducedPixelCount pixels.
class ImageIO {
public:
    // The largest picture decoded whole, in pixels: above the biggest camera sensors, below
    // what a few pictures decoded side by side on the worker pools can take from the machine.
    static constexpr qint64 maxPixelCount = 200'000'000;
    // What a whole picture over that limit is decoded at, when it can be decoded reduced
    // (a panorama): about what a photo of today's cameras takes.
    static constexpr qint64 reducedPixelCount = 24'000'000;
    static bool exceedsPixelLimit(qint64 width, qint64 height)
    {
        return width > 0 && height > 0 && width * height > maxPixelCount;
    }
    static bool exceedsPixelLimit(QSize size)
    {
        return exceedsPixelLimit(size.width(), size.height());
    }

    // By the file's first bytes; the name decides only between a TIFF and the camera raws
    // built on TIFF (DNG, NEF, ARW...), and for content no magic number here tells (raws of
    // a layout of their own).
    static ImageDecoderKind decoderFor(const QString& path);

    // A regular file whose headers claim no more than it holds and whose metadata fits in the
    // budget (ContentSniffer::isHostilePng): asked before a reader outside this class sees a
    // picture file, so that a file of a few bytes cannot make a read take gigabytes.
    static bool isSafeToRead(const QString& path);

    // Whether the picture of the file is refused for its size or coding, by its headers
    // alone; none also for files that cannot be read at all.
    static PictureRefusal refusalOf(const QString& path);

    // The EXIF orientation tag of the file as stored, 1 when absent or unreadable. Not
    // range-checked.
    static quint32 exifOrientation(const QString& path);

    // The orientation a caller must apply to what decodeFull() returns: the EXIF tag for
    // files Qt decodes, 1 for camera raw and HEIF (their decoders turn the picture).
    static quint32 orientationForFullDecode(const QString& path);

    // The EXIF thumbnail embedded in the file, in stored orientation; none when absent.
    static std::optional<QImage> embeddedThumbnail(const QString& path);

    // A picture of at most `maxPixelSize` pixels on its longer side, never enlarged: the
    // embedded thumbnail when the file has one (scaled down if larger), otherwise the image
    // decoded at reduced size. No full-size bitmap is made for JPEG files. `refusal` says why
    // a picture too large to decode within the bounds above was refused.
    static std::optional<DecodedImage> decodeThumbnail(const QString& path, int maxPixelSize,
                                                       QString* refusal = nullptr);

    // The whole picture at full size (camera raw fully developed); a JPEG over the pixel
    // limit reduced to at most reducedPixelCount pixels.
    static std::optional<DecodedImage> decodeFull(const QString& path, QString* refusal = nullptr);

    // A JPEG decoded at the smallest of 1/2, 1/4 and 1/8 scale that still holds every
    // pixel the picture has when fitted upright into `fitInto`, for a first look before
    // the full decode; none when no such scale is below full size or the file is not a
    // JPEG that Qt decodes. A JPEG over the pixel limit is decoded to its size at fit.
    static std::optional<DecodedImage> decodeForScreen(const QString& path, QSize fitInto);

    // The image's size in stored orientation without decoding its pixels.
    static std::optional<QSize> storedSize(const QString& path);

    // Encodes `image` ("JPEG", "PNG", "TIFF"); quality 0-100 for JPEG, -1 for the default.
    static QByteArray encode(const QImage& image, const QByteArray& format, int quality);

    // How hard a write insists that its bytes reached the disk before it returns.
    using Durability = AtomicFileWriter::Durability;

    // Writes atomically through AtomicFileWriter: a temporary file beside `path` renamed
    // over it when complete.
    static bool writeFile(const QByteArray& bytes, const QString& path, QString* error = nullptr,
                          Durability durability = Durability::Synced);
    static bool writeImage(const QImage& image, const QString& path, const QByteArray& format,
                           int quality, QString* error = nullptr);

    // The size that fits `size` inside a `maxPixelSize` square, keeping its aspect ratio
    // and never enlarging.
    static QSize fittedSize(QSize size, int maxPixelSize);

    // Redraws a bitmap in stored orientation upright as the EXIF orientation defines (1-8);
    // other values return the image unchanged.
    static QImage applyOrientation(const QImage& image, quint32 orientation);

    // The part of a picture of `storedSize` that applyOrientation() turns into `uprightRect`
    // (in upright pixels), so that a decoder can be asked for just that part.
    static QRect storedRect(const QRect& uprightRect, QSize storedSize, quint32 orientation);
};

} // namespace orv

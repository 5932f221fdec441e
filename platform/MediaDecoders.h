#pragma once

#include "platform/CameraRawInfo.h"
#include "platform/VideoAsset.h"
#include "platform/VideoDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// How large a camera raw is developed: in full, at half size, or at half size when half of
// its longer side still holds the pixels asked for.
enum class RawSize { Full, Half, HalfIfItCovers };

// The camera's own preview inside a raw file: JPEG bytes left for Qt to decode, or a
// bitmap, in the orientation the camera recorded.
struct CameraRawPreview {
    QByteArray jpeg;
    QImage bitmap;
    quint32 orientation = 1;
};

// Which picture of a HEIF file is decoded. PrimaryKeepingDepth decodes a picture of more
// than 8 bits a channel into 16 bits a channel (Format_RGBX64 or Format_RGBA64), so that a
// rewrite can keep its depth; the others always give 8 bits a channel.
enum class HeifPicture { Primary, ThumbnailOrPrimary, PrimaryKeepingDepth };

// How a picture of a HEIF file is coded, as a rewrite keeps it.
struct HeifCoding {
    int chroma = 420; // 400 (monochrome), 420, 422 or 444
    int bitDepth = 8; // of a luma sample
    // What the picture may cost a pixel at most, counting the pixels coded (the encoder pads
    // a picture to whole blocks); 0: no limit.
    double bitsPerPixel = 0;
};

// The primary picture of a HEIF file and the pictures tied to it, as libheif finds them.
// Sizes are upright: the file's transform properties applied.
struct HeifLayout {
    struct Picture {
        quint32 item = 0;
        QSize size;
        QByteArray auxiliaryType; // the URN of an auxiliary picture
    };
    Picture primary;
    QList<Picture> thumbnails;
    QList<Picture> auxiliaries; // alpha and depth included
};

// A crop of a HEIF file as libheif writes it: the primary cut, its thumbnails made again from
// the cut, each auxiliary picture cut at its own scale, and the metadata carried.
struct HeifCropRequest {
    QRect primaryRect; // of the upright primary
    HeifCoding primary;
    // Written as the primary's EXIF block in place of its first one (from the TIFF header
    // on); empty: the primary has none.
    QByteArray exif;
    struct Thumbnail {
        QSize size;
        HeifCoding coding;
    };
    QList<Thumbnail> thumbnails;
    struct Auxiliary {
        quint32 item = 0;
        QRect rect; // of the upright auxiliary picture
        HeifCoding coding;
    };
    QList<Auxiliary> auxiliaries;
};

// The new file. Its auxiliary pictures are written as pictures of their own, each with the
// metadata that described it: libheif cannot tie them to the primary, which the caller
// does in the boxes.
struct HeifCropResult {
    QByteArray file;
    quint32 primary = 0;
    QList<quint32> auxiliaries; // their items in the new file, in the request's order
};

// The readers and the writer that need FFmpeg, LibRaw or libheif. Those libraries pull a
// hundred more behind them (every codec FFmpeg was built with), so they live in a module of
// their own, orvanta-decoders.so, loaded when the first video, camera raw or HEIF file is
// read: a start that reads none does not pay for loading them. The classes that use them
// (VideoDecoder, VideoAsset, CameraRawInfo, HeifEncoder, ImageIO, ExifAccess) reach them
// through here; when the module cannot be loaded, those files read as unreadable ones do.
// Every function may be called from any thread, prints nothing and never throws.
class MediaDecoders {
public:
    virtual ~MediaDecoders() = default;

    // The module's decoders, loaded on the first call and kept for the life of the process
    // (the libraries behind them keep state of their own); none when the module cannot be
    // loaded, the reason printed as a warning once.
    static const MediaDecoders* get();

    // Where the module is looked for: <executable's folder>/../lib/orvanta/orvanta-decoders.so,
    // the same place in the build tree and in an installed tree. Tests may point it elsewhere
    // before the first get().
    static void setModulePath(const QString& path);

    // FFmpeg; `error` receives a readable reason on failure.
    virtual std::optional<VideoInfo> probeVideo(const QString& path, QString* error) const = 0;
    virtual std::optional<QImage> videoFrameAt(const QString& path, double seconds, QSize maxSize,
                                               QString* error) const = 0;
    virtual std::optional<VideoAsset> readVideoAsset(const QString& path) const = 0;

    // LibRaw. A raw whose declared picture exceeds ImageIO's pixel limit is refused.
    virtual std::optional<CameraRawInfo> readCameraRawInfo(const QString& path) const = 0;
    // None when the file has no preview within the pixel limit that LibRaw can hand out.
    virtual std::optional<CameraRawPreview> cameraRawPreview(const QString& path) const = 0;
    // Developed with the camera's white balance into an upright 8-bit RGB picture;
    // `coveredPixels` is the longer side RawSize::HalfIfItCovers must still reach.
    virtual std::optional<QImage> developCameraRaw(const QString& path, RawSize size,
                                                   int coveredPixels = 0) const = 0;

    // libheif. Decoded with the file's rotation and mirroring applied; none when the
    // picture exceeds ImageIO's pixel limit.
    virtual std::optional<QImage> decodeHeif(const QString& path, HeifPicture picture) const = 0;
    // The primary picture's EXIF block from its TIFF header on; empty when there is none.
    virtual std::optional<QByteArray> heifExifBlock(const QString& path) const = 0;
    virtual bool canEncodeHevc() const = 0;
    // Whether the HEVC encoder writes pictures of `bits` bits a channel.
    virtual bool canEncodeHevcDepth(int bits) const = 0;
    // The bits of a luma sample of the primary picture; none when libheif cannot read it.
    virtual std::optional<int> heifLumaBitDepth(const QString& path) const = 0;
    // Coded at the bit depth of the primary picture of `profileSource` when that is more
    // than 8 (from a picture of 16 bits a channel), and fails when the encoder cannot keep it.
    virtual std::optional<QByteArray> encodeHeic(const QImage& image, int quality,
                                                 const QString& profileSource,
                                                 const QByteArray& exif, QString* error) const = 0;
    virtual std::optional<int> heifTopLevelImageCount(const QString& path) const = 0;
    // None when libheif cannot read the file or one of those pictures.
    virtual std::optional<HeifLayout> heifLayout(const QString& path) const = 0;
    // Each picture coded with its HeifCoding, at a quality chosen so that it costs no more
    // than its bitsPerPixel; the colour profiles (ICC and nclx) of the source's pictures
    // carried. None, with the reason in `error`, when a picture cannot be decoded, cut or
    // coded so.
    virtual std::optional<HeifCropResult>
    cropHeif(const QString& path, const HeifCropRequest& request, QString* error) const = 0;
};

} // namespace orv

// The module's one exported function, looked up by the loader.
#define ORVANTA_DECODERS_ENTRY "orvantaMediaDecoders"

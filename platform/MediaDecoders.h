#pragma once

#include "platform/CameraRawInfo.h"
#include "platform/VideoAsset.h"
#include "platform/VideoDecoder.h"

#include <QByteArray>
#include <QImage>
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
};

} // namespace orv

// The module's one exported function, looked up by the loader.
#define ORVANTA_DECODERS_ENTRY "orvantaMediaDecoders"

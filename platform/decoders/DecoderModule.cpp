// The entry of orvanta-decoders.so, the module that holds every use of FFmpeg, LibRaw and
// libheif; MediaDecoders loads it on first use.

#include "platform/MediaDecoders.h"
#include "platform/decoders/FfmpegVideo.h"
#include "platform/decoders/LibHeifCodec.h"
#include "platform/decoders/LibHeifCrop.h"
#include "platform/decoders/LibRawReader.h"

namespace orv {

namespace {

// Implements each MediaDecoders call by forwarding it unchanged to a static function of
// FfmpegVideo, LibRawReader, LibHeifCodec or LibHeifCrop; it holds no state, so one const instance
// can serve every caller.
class ModuleDecoders final : public MediaDecoders {
public:
    std::optional<VideoInfo> probeVideo(const QString& path, QString* error) const override
    {
        // Reports the stored size and a display size that is widened by the pixel aspect ratio and
        // transposed for a 90 or 270 degree rotation.
        return FfmpegVideo::probe(path, error);
    }
    std::optional<QImage> videoFrameAt(const QString& path, double seconds, QSize maxSize,
                                       QString* error) const override
    {
        // Seeks to the keyframe before `seconds` and, if nothing decodes from there, decodes again
        // from the first packet; the image comes back upright and scaled down to fit `maxSize`.
        return FfmpegVideo::frameAt(path, seconds, maxSize, error);
    }
    std::optional<VideoAsset> readVideoAsset(const QString& path) const override
    {
        // Takes no error out-parameter: a file that cannot be opened gives only an empty result.
        return FfmpegVideo::readAsset(path);
    }

    std::optional<CameraRawInfo> readCameraRawInfo(const QString& path) const override
    {
        return LibRawReader::info(path);
    }
    std::optional<CameraRawPreview> cameraRawPreview(const QString& path) const override
    {
        return LibRawReader::preview(path);
    }
    std::optional<QImage> developCameraRaw(const QString& path, RawSize size,
                                           int coveredPixels) const override
    {
        return LibRawReader::develop(path, size, coveredPixels);
    }

    std::optional<QImage> decodeHeif(const QString& path, HeifPicture picture) const override
    {
        return LibHeifCodec::decode(path, picture);
    }
    std::optional<QByteArray> heifExifBlock(const QString& path) const override
    {
        return LibHeifCodec::exifBlock(path);
    }
    bool canEncodeHevc() const override { return LibHeifCodec::canEncodeHevc(); }
    bool canEncodeHevcDepth(int bits) const override
    {
        return LibHeifCodec::canEncodeHevcDepth(bits);
    }
    std::optional<int> heifLumaBitDepth(const QString& path) const override
    {
        return LibHeifCodec::lumaBitDepth(path);
    }
    std::optional<QByteArray> encodeHeic(const QImage& image, int quality,
                                         const QString& profileSource, const QByteArray& exif,
                                         QString* error) const override
    {
        return LibHeifCodec::encode(image, quality, profileSource, exif, error);
    }
    std::optional<int> heifTopLevelImageCount(const QString& path) const override
    {
        return LibHeifCodec::topLevelImageCount(path);
    }
    std::optional<HeifLayout> heifLayout(const QString& path) const override
    {
        return LibHeifCrop::layout(path);
    }
    std::optional<HeifCropResult> cropHeif(const QString& path, const HeifCropRequest& request,
                                           QString* error) const override
    {
        return LibHeifCrop::crop(path, request, error);
    }
};

} // namespace

} // namespace orv

// extern "C" keeps the name unmangled, and default visibility exports it even when the module
// hides its symbols by default, so the loader can find it by this exact name.
extern "C" __attribute__((visibility("default"))) const orv::MediaDecoders* orvantaMediaDecoders()
{
    // A function-local static is built once, on the first call, with initialization that is
    // thread-safe in C++11; the pointer stays valid while the module is loaded, and the caller
    // does not own it.
    static const orv::ModuleDecoders decoders;
    return &decoders;
}

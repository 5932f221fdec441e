/*
 * Passes each HeifEncoder call on to the MediaDecoders object that MediaDecoders::get() returns.
 * When that returns null, each call answers none or false instead, and encode and crop also give a
 * reason. The only state held here is a bit-depth cap for tests. It is atomic, so any thread may
 * set it or read it.
 */
#include "platform/HeifEncoder.h"

#include "platform/MediaDecoders.h"

#include <atomic>

namespace orv::HeifEncoder {

namespace {

// Zero means no cap. A positive value makes canEncodeBitDepth refuse any deeper depth: with a cap
// of 8, a request for 10 bits answers false without asking the decoders.
std::atomic<int> g_bitDepthLimit{0};

} // namespace

bool canEncodeBitDepth(int bits)
{
    // The test cap is checked before the decoders, so a test can refuse a depth that the real
    // encoder supports.
    const int limit = g_bitDepthLimit.load();
    if (limit > 0 && bits > limit)
        return false;
    const MediaDecoders* decoders = MediaDecoders::get();
    return decoders && decoders->canEncodeHevcDepth(bits);
}

void limitBitDepthForTesting(int bits)
{
    g_bitDepthLimit.store(bits);
}

std::optional<int> lumaBitDepth(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->heifLumaBitDepth(path);
}

std::optional<QImage> decodeKeepingDepth(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->decodeHeif(path, HeifPicture::PrimaryKeepingDepth);
}

bool canEncodeHevc()
{
    const MediaDecoders* decoders = MediaDecoders::get();
    return decoders && decoders->canEncodeHevc();
}

std::optional<QByteArray> encode(const QImage& image, int quality, const QString& profileSource,
                                 const QByteArray& exif, QString* error)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders) {
        // The reason is stored only when the caller passed somewhere to put it; otherwise only the
        // empty result tells of the failure.
        if (error)
            *error = QStringLiteral("The HEIF encoder could not be loaded");
        return std::nullopt;
    }
    return decoders->encodeHeic(image, quality, profileSource, exif, error);
}

std::optional<int> topLevelImageCount(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->heifTopLevelImageCount(path);
}

std::optional<HeifLayout> layout(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->heifLayout(path);
}

std::optional<HeifCropResult> crop(const QString& path, const HeifCropRequest& request,
                                   QString* error)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders) {
        if (error)
            *error = QStringLiteral("The HEIF encoder could not be loaded");
        return std::nullopt;
    }
    return decoders->cropHeif(path, request, error);
}

} // namespace orv::HeifEncoder

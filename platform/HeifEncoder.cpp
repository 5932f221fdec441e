#include "platform/HeifEncoder.h"

#include "platform/MediaDecoders.h"

namespace orv::HeifEncoder {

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

} // namespace orv::HeifEncoder

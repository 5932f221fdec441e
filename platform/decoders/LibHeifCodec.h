#pragma once

#include "platform/MediaDecoders.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace orv {

// HEIF files read and written through libheif inside the decoder module; what
// MediaDecoders says of its HEIF functions holds here. Any thread; prints nothing and never
// throws.
class LibHeifCodec {
public:
    static std::optional<QImage> decode(const QString& path, HeifPicture picture);
    static std::optional<QByteArray> exifBlock(const QString& path);
    static bool canEncodeHevc();
    static bool canEncodeHevcDepth(int bits);
    static std::optional<int> lumaBitDepth(const QString& path);
    static std::optional<QByteArray> encode(const QImage& image, int quality,
                                            const QString& profileSource, const QByteArray& exif,
                                            QString* error);
    static std::optional<int> topLevelImageCount(const QString& path);
};

} // namespace orv

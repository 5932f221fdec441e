#pragma once

#include "platform/VideoAsset.h"
#include "platform/VideoDecoder.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// Video files read through FFmpeg's libavformat, libavcodec and libswscale: what
// VideoDecoder and VideoAsset hand out, done inside the decoder module. Every call opens
// the file afresh, so any thread may call; nothing throws.
class FfmpegVideo {
public:
    static std::optional<VideoInfo> probe(const QString& path, QString* error);
    static std::optional<QImage> frameAt(const QString& path, double seconds, QSize maxSize,
                                         QString* error);
    static std::optional<VideoAsset> readAsset(const QString& path);
};

} // namespace orv

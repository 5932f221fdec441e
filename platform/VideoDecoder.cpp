/*
 * Hands video probing and frame extraction to the decoder module that MediaDecoders::get returns,
 * and picks a poster time from a clip's duration. When the module is missing, both calls fill in a
 * readable error.
 */
#include "platform/VideoDecoder.h"

#include "platform/MediaDecoders.h"

#include <cmath>

namespace orv {

namespace {

const MediaDecoders* videoDecoders(QString* error)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders && error)
        *error = QStringLiteral("The video decoders could not be loaded");
    return decoders;
}

} // namespace

double VideoDecoder::posterTime(double durationSeconds)
{
    // An unknown duration is NaN, and std::min(NaN, 1.0) would return NaN, so that case is caught
    // first.
    if (std::isnan(durationSeconds))
        return 1.0;
    // For example, a 4 s clip gives 0.4 s, and a 60 s clip gives 6 s, which is capped to 1 s.
    return std::min(0.1 * durationSeconds, 1.0);
}

std::optional<VideoInfo> VideoDecoder::probe(const QString& path, QString* error)
{
    const MediaDecoders* decoders = videoDecoders(error);
    if (!decoders)
        return std::nullopt;
    return decoders->probeVideo(path, error);
}

std::optional<QImage> VideoDecoder::frameAt(const QString& path, double seconds, QSize maxSize,
                                            QString* error)
{
    const MediaDecoders* decoders = videoDecoders(error);
    if (!decoders)
        return std::nullopt;
    return decoders->videoFrameAt(path, seconds, maxSize, error);
}

} // namespace orv

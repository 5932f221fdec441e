/*
 * Takes one poster frame from a video through VideoDecoder: the file is probed for its duration,
 * posterTime picks the moment, and a frame is decoded fitted into a square box. The thumbnail path
 * uses the cache's maximum size and stores the frame through ThumbnailCache::writeThumbnail; the
 * preview path uses a 2048 box and only returns the frame. Both log a line with the file name on
 * failure.
 */
#include "library/VideoFrames.h"

#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/VideoDecoder.h"

namespace VideoFrames {

namespace {

std::optional<QImage> posterFrame(const QString& videoPath, int box, QString* error)
{
    // The NaN start is always replaced: a failed probe returns before the duration is used,
    // leaving its message in `error`.
    double duration = std::nan("");
    if (auto info = orv::VideoDecoder::probe(videoPath, error))
        duration = info->durationSeconds;
    else
        return std::nullopt;
    // One value is used for both sides, so the frame fits a `box` × `box` square whatever its
    // aspect.
    return orv::VideoDecoder::frameAt(videoPath, orv::VideoDecoder::posterTime(duration),
                                      QSize(box, box), error);
}

QString failureReason(const QString& error)
{
    // An empty message from the decoder would leave the log line ending in ": ", so a fixed text
    // is put in its place.
    return error.isEmpty() ? QStringLiteral("Unknown error") : error;
}

} // namespace

std::optional<QImage> generateVideoThumbnail(const QString& videoPath,
                                             const std::function<bool()>& mayWrite)
{
    QString error;
    auto frame = posterFrame(videoPath, ThumbnailCache::maxPixelSize, &error);
    if (!frame) {
        orv::logLine(QStringLiteral("Failed to generate video thumbnail for ") +
                     lastPathComponent(videoPath) + QStringLiteral(": ") + failureReason(error));
        return std::nullopt;
    }
    // Unlike a picture's, a frame that could not be written is not handed out from memory.
    return ThumbnailCache::writeThumbnail(*frame, videoPath, mayWrite);
}

std::optional<QImage> generateVideoPreview(const QString& videoPath)
{
    QString error;
    auto frame = posterFrame(videoPath, 2048, &error);
    if (!frame) {
        orv::logLine(QStringLiteral("Failed to generate video preview for ") +
                     lastPathComponent(videoPath) + QStringLiteral(": ") + failureReason(error));
        return std::nullopt;
    }
    return frame;
}

} // namespace VideoFrames

#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// What a video file says about itself, read from its container and first video stream.
struct VideoInfo {
    double durationSeconds = 0; // NaN when the container gives none
    QSize storedSize;           // coded frame size
    QSize displaySize;          // upright, after the rotation
    int rotationDegrees = 0;    // clockwise quarter turns applied for display: 0/90/180/270
    double frameRate = 0;       // frames per second, 0 when unknown
    QString codecFourcc;        // "avc1", "hvc1"... or the codec name without a readable tag
    std::optional<QDateTime> creationDate; // the container's "creation_time"
};

// One frame of a video file or its facts, through FFmpeg's libavformat, libavcodec and
// libswscale in the decoder module (MediaDecoders). Every call opens the file afresh, so any
// thread may call; nothing throws.
class VideoDecoder {
public:
    // `error` receives a readable reason on failure, also when the decoder module cannot be
    // loaded.
    static std::optional<VideoInfo> probe(const QString& path, QString* error = nullptr);

    // The frame shown at `seconds` (the first frame at or after it, or the last one decoded
    // when the clip ends first or 500 frames were decoded on the way), turned upright and scaled
    // down to fit `maxSize` keeping its aspect ratio; never enlarged. A seek that decodes nothing
    // (past the only keyframe of a stream without an index) is followed by decoding from the first
    // frame.
    static std::optional<QImage> frameAt(const QString& path, double seconds, QSize maxSize,
                                         QString* error = nullptr);

    // The time of a video's poster frame: a tenth of its duration but at most 1 s; 1 s when
    // the duration is unknown.
    static double posterTime(double durationSeconds);
};

} // namespace orv

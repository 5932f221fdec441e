#pragma once

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <optional>

namespace orv {

// The facts a media container states about itself and its first video track, as read
// from the headers through FFmpeg's libavformat; nothing is decoded. Used for display.
struct VideoAsset {
    struct VideoTrack {
        // Coded picture size, widened by the pixel aspect ratio.
        QSizeF naturalSize;
        // The track's display matrix, linear part only: how players turn the picture.
        QTransform preferredTransform;
        // Average frames per second; 0 when the track states none.
        double nominalFrameRate = 0;
        // Four-character code, most significant byte first ('avc1' = 0x61766331); none when
        // the container's tag is not a readable code, or when there is none and the QuickTime
        // table names none for the codec.
        std::optional<quint32> mediaSubtype;
        // FFmpeg's name of the codec ("h264", "theora"), for a track without a readable
        // four-character code (an MPEG transport stream keeps a stream-type number instead).
        QString codecName;
    };

    // Seconds; NaN when the container states no duration.
    double durationSeconds = 0;
    // The first video track that is not a cover picture.
    std::optional<VideoTrack> firstVideoTrack;
    // The first container metadata item that names a creation date and holds a readable one.
    std::optional<QDateTime> creationDate;

    // The file's asset; none when the file is no movie container, FFmpeg cannot open it or
    // the decoder module cannot be loaded. Only the file itself is read: other files and URLs
    // it names are refused. Blocking; any thread.
    static std::optional<VideoAsset> read(const QString& path);

    // A container date text: ISO 8601 with or without fractions and zone ("2024-03-05T10:20:30
    // .000000Z", "2024-03-05T10:20:30+0100", "2024-03-05 10:20:30"); none when unreadable.
    static std::optional<QDateTime> parseDate(const QString& text);
};

} // namespace orv

#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

// Frames of video files for the grid, the embeddings and the player's poster.
namespace VideoFrames {

// The poster frame (at a tenth of the duration, at most 1 s) fitted into 800 x 800, written
// as the video's thumbnail; returns the written thumbnail, or none when it could not be
// made or written. Failures print "Failed to generate video thumbnail for <name>: <reason>".
std::optional<QImage> generateVideoThumbnail(const QString& videoPath,
                                             const std::function<bool()>& mayWrite = {});

// The same frame fitted into 2048 x 2048, not stored. Failures print
// "Failed to generate video preview for <name>: <reason>".
std::optional<QImage> generateVideoPreview(const QString& videoPath);

} // namespace VideoFrames

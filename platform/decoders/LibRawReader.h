#pragma once

#include "platform/MediaDecoders.h"

#include <QImage>
#include <QString>
#include <optional>

namespace orv {

// Camera raw files read through LibRaw inside the decoder module. The callers have made
// sure that the path is a regular file. Any thread; prints nothing and never throws.
class LibRawReader {
public:
    // The shot details from the file's own headers; no pixel data is unpacked.
    static std::optional<CameraRawInfo> info(const QString& path);
    static std::optional<CameraRawPreview> preview(const QString& path);
    static std::optional<QImage> develop(const QString& path, RawSize size, int coveredPixels);
};

} // namespace orv

#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace orv {

// What a camera raw file says about the shot, read by LibRaw from the file's own headers
// without unpacking any pixel data. For the raw formats exiv2 is kept away from (CR3, RAF
// and the like). Safe from any thread; prints nothing and never throws.
struct CameraRawInfo {
    QString make;
    QString model;
    double isoSpeed = 0; // 0 when unknown
    double shutter = 0;  // exposure time in seconds, 0 when unknown
    double aperture = 0; // f-number, 0 when unknown
    std::optional<QDateTime> captured;
    quint32 orientation = 1; // as an EXIF orientation

    // None when `path` is not a regular file that LibRaw reads as a camera raw, or when the
    // decoder module (MediaDecoders) cannot be loaded.
    static std::optional<CameraRawInfo> read(const QString& path);

    // LibRaw's flip code as an EXIF orientation.
    static quint32 orientationFromFlip(int flip);
};

} // namespace orv

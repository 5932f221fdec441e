/*
 * Checks that the path is a regular file and that the decoder module is loaded before asking the
 * decoders for raw metadata; if either check fails, the result is none.
 */
#include "platform/CameraRawInfo.h"

#include "platform/ContentSniffer.h"
#include "platform/MediaDecoders.h"

namespace orv {

std::optional<CameraRawInfo> CameraRawInfo::read(const QString& path)
{
    if (!ContentSniffer::isRegularFile(path))
        return std::nullopt;
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->readCameraRawInfo(path);
}

quint32 CameraRawInfo::orientationFromFlip(int flip)
{
    // Codes 3 and 6 keep their number, 5 becomes 8, and any other code gives 1.
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 1;
    }
}

} // namespace orv

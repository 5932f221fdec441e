#include "platform/CameraRawInfo.h"

#include "platform/ContentSniffer.h"

#include <QFile>
#include <cmath>
#include <libraw/libraw.h>
#include <memory>

namespace orv {

namespace {

double known(float value)
{
    return std::isfinite(value) && value > 0 ? double(value) : 0.0;
}

} // namespace

std::optional<CameraRawInfo> CameraRawInfo::read(const QString& path)
{
    if (!ContentSniffer::isRegularFile(path))
        return std::nullopt;
    // Opening parses the headers only; nothing is unpacked.
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return std::nullopt;
    const libraw_data_t& data = raw->imgdata;
    CameraRawInfo info;
    info.make =
        QString::fromUtf8(data.idata.make, int(qstrnlen(data.idata.make, sizeof data.idata.make)));
    info.model = QString::fromUtf8(data.idata.model,
                                   int(qstrnlen(data.idata.model, sizeof data.idata.model)));
    info.isoSpeed = known(data.other.iso_speed);
    info.shutter = known(data.other.shutter);
    info.aperture = known(data.other.aperture);
    // LibRaw reads the camera's wall-clock time as local time.
    if (data.other.timestamp > 0)
        info.captured = QDateTime::fromSecsSinceEpoch(qint64(data.other.timestamp));
    info.orientation = orientationFromFlip(data.sizes.flip);
    return info;
}

quint32 CameraRawInfo::orientationFromFlip(int flip)
{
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

/*
 * Builds a VideoMetadata record for display and holds the formatting rules it uses.
 * loadVideoMetadata starts every field at "Unknown", fills duration, resolution, frame rate and
 * codec from VideoAsset::read when the container opens, and always takes the creation date and
 * size through the file system helpers. The formatting functions are pure apart from reading the
 * locale and the file's information.
 */
#include "library/VideoMetadata.h"

#include "platform/DateFormats.h"
#include "platform/VideoAsset.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <limits>

namespace VideoMetadataFormat {

QString formatDuration(double seconds)
{
    // Written as a negation so that NaN fails the test along with zero and negative values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return unknown();
    // Durations beyond what 64 bits of seconds hold are not real files' durations.
    if (seconds >= 9.2e18)
        return unknown();
    // The fraction is truncated: 59.9 s gives "0:59", and 3725 s gives h 1, m 2, sec 5, so
    // "1:02:05".
    const qint64 s = static_cast<qint64>(seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 sec = s % 60;
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", m, sec);
    return QString::asprintf("%lld:%02lld:%02lld", h, m, sec);
}

QString fourCCString(quint32 code)
{
    QByteArray bytes;
    // Bytes run from most significant down, so 0x61766331 gives "avc1", and 0x61620063 stops at
    // the zero byte, giving "ab".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char byte = char((code >> shift) & 0xff);
        if (byte == 0)
            break;
        bytes.append(byte);
    }
    // QString::fromUtf8 puts U+FFFD in place of every invalid sequence.
    return QString::fromUtf8(bytes);
}

QString formatResolution(QSizeF naturalSize, const QTransform& transform)
{
    // Only the linear part of the transform is applied; a 90° turn (m12 1, m21 −1) maps 1920 ×
    // 1080 to −1080 and 1920, which the absolute values make "1080 × 1920".
    const double width =
        transform.m11() * naturalSize.width() + transform.m21() * naturalSize.height();
    const double height =
        transform.m12() * naturalSize.width() + transform.m22() * naturalSize.height();
    constexpr double limit = 9.2e18; // below 2^63, so the truncation cannot overflow
    if (!std::isfinite(width) || !std::isfinite(height) || std::abs(width) >= limit ||
        std::abs(height) >= limit)
        return unknown();
    const qint64 w = std::abs(static_cast<qint64>(width));
    const qint64 h = std::abs(static_cast<qint64>(height));
    return QStringLiteral("%1 \u00d7 %2").arg(w).arg(h);
}

QString formatFrameRate(double framesPerSecond)
{
    // Rounded to one decimal, so 29.97 shows as "30.0 fps".
    return QString::asprintf("%.1f fps", framesPerSecond);
}

QString formatDate(const QDateTime& date)
{
    return orv::mediumDateTime(date);
}

QString formatByteCount(quint64 bytes)
{
    const QLocale locale;
    constexpr quint64 terabyte = 1000ull * 1000 * 1000 * 1000;
    // Below 10^12 bytes Qt picks the SI unit itself; from a terabyte on, the value is divided by
    // 10^9 and printed with one decimal in the locale's format before the gigabyte unit.
    if (bytes < terabyte)
        return locale.formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
    // The locale's own text for gigabytes, taken from a sample so that the unit reads as
    // it does for smaller sizes.
    const QString sample =
        locale.formattedDataSize(1000ll * 1000 * 1000, 0, QLocale::DataSizeSIFormat);
    const QString one = locale.toString(1);
    // The unit is the sample's text after the locale's "1"; a locale whose sample does not begin
    // that way gets " GB".
    const QString unit = sample.startsWith(one) ? sample.mid(one.size()) : QStringLiteral(" GB");
    return locale.toString(double(bytes) / 1e9, 'f', 1) + unit;
}

QString videoCreationDateString(const std::optional<QDateTime>& containerDate, const QString& path)
{
    if (containerDate && containerDate->isValid())
        return formatDate(*containerDate);
    const QFileInfo info(path);
    if (!info.exists())
        return unknown();
    // Not the modification date: a copied or edited file would show when it was touched.
    const QDateTime born = info.birthTime();
    // birthTime is invalid where the file system does not record creation, which ends in
    // "Unknown".
    return born.isValid() ? formatDate(born) : unknown();
}

QString videoFileSizeString(const QString& path)
{
    const QFileInfo info(path);
    // A negative size is refused before the cast, so it never turns into a huge unsigned count.
    if (!info.exists() || info.size() < 0)
        return unknown();
    return formatByteCount(quint64(info.size()));
}

} // namespace VideoMetadataFormat

VideoMetadata loadVideoMetadata(const QUrl& url)
{
    using namespace VideoMetadataFormat;
    const QString path = url.toLocalFile();
    VideoMetadata metadata;
    metadata.fileName = url.fileName();
    metadata.duration = unknown();
    metadata.resolution = unknown();
    metadata.frameRate = unknown();
    metadata.codec = unknown();

    // When the container cannot be read, duration, resolution, frame rate and codec stay
    // "Unknown".
    const std::optional<orv::VideoAsset> asset = orv::VideoAsset::read(path);
    if (asset) {
        metadata.duration = formatDuration(asset->durationSeconds);
        if (const auto& track = asset->firstVideoTrack) {
            metadata.resolution = formatResolution(track->naturalSize, track->preferredTransform);
            metadata.frameRate = formatFrameRate(track->nominalFrameRate);
            // The four-character code is preferred; the codec name is used only when there is
            // none.
            if (track->mediaSubtype)
                metadata.codec = fourCCString(*track->mediaSubtype);
            else if (!track->codecName.isEmpty())
                metadata.codec = track->codecName;
        }
    }
    // The creation date and size are filled even when the container could not be read, from the
    // file system alone.
    metadata.creationDate =
        videoCreationDateString(asset ? asset->creationDate : std::nullopt, path);
    metadata.fileSize = videoFileSizeString(path);
    return metadata;
}

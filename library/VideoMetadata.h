#pragma once

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <optional>

// Technical details of one video, each already formatted for display. Every field has its
// own fallback ("Unknown"), so a record can always be built.
struct VideoMetadata {
    QString fileName;
    QString duration;
    QString resolution;
    QString frameRate;
    QString codec;
    QString creationDate;
    QString fileSize;

    friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;
};

// Reads the record from the file's container and the file system. Blocking (it opens the
// file): call it off the GUI thread.
VideoMetadata loadVideoMetadata(const QUrl& url);

// The formatting rules, exposed for the inspector and for tests.
namespace VideoMetadataFormat {

inline QString unknown()
{
    return QStringLiteral("Unknown");
}

// "m:ss" below an hour, "h:mm:ss" from an hour on; "Unknown" unless positive and finite.
QString formatDuration(double seconds);

// The four bytes of `code`, most significant first, up to the first zero byte, decoded as
// UTF-8 with U+FFFD for invalid sequences.
QString fourCCString(quint32 code);

// `naturalSize` turned by `transform`, each side truncated and made positive:
// "1080 × 1920"; "Unknown" when a side is not finite or does not fit 64 bits.
QString formatResolution(QSizeF naturalSize, const QTransform& transform);

// "%.1f fps".
QString formatFrameRate(double framesPerSecond);

// The locale's medium date and time, seconds included, in the local time zone.
QString formatDate(const QDateTime& date);

// Decimal units (1 kB = 1000 bytes) up to GB; a terabyte or more stays in GB.
QString formatByteCount(quint64 bytes);

// The container's creation date when it has one, else the file system's; "Unknown".
QString videoCreationDateString(const std::optional<QDateTime>& containerDate, const QString& path);

// The file's size, or "Unknown" when the file cannot be examined.
QString videoFileSizeString(const QString& path);

} // namespace VideoMetadataFormat

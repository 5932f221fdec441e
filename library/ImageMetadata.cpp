/*
 * Builds a photo's display record: load() sniffs the file's content, refuses movies and non-local
 * URLs, and reads shot details with LibRaw for CR3, RAF and unrecognised camera raws, or with
 * exiv2 for formats the sniffer allows and for HEIF. If neither reader yields data, a record of
 * fallback texts is made for anything QImageReader can open. Each EXIF field is tried under
 * several keys in turn before falling back to "N/A"-style text. parseExifDate tries six date
 * patterns in a fixed order, and the format helpers round to tenths before printing.
 */
#include "library/ImageMetadata.h"

#include "platform/CameraRawInfo.h"
#include "platform/ContentSniffer.h"
#include "platform/ExifAccess.h"
#include "platform/ImageIO.h"

#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Fallback text shared by the camera model, the date, and the shutter speed.
const QString kNotAvailable = QStringLiteral("N/A");

// The largest double that still converts to a 64-bit signed integer.
constexpr double kInt64Limit = 9.2e18;

// Only these ten types are read as numbers; for text, undefined or any other type, numberAt gives
// nullopt.
bool isNumericType(Exiv2::TypeId type)
{
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return true;
    default:
        return false;
    }
}

// Element n of a numeric value in double precision; rationals are divided exactly here,
// because exiv2's own float conversion would round 2.85 below the halfway point.
std::optional<double> numberAt(const Exiv2::Value& value, long n = 0)
{
    // count() <= n covers both an empty value and an index past the last element.
    if (!isNumericType(value.typeId()) || value.count() <= n)
        return std::nullopt;
    if (value.typeId() == Exiv2::unsignedRational || value.typeId() == Exiv2::signedRational) {
        const Exiv2::Rational r = value.toRational(n);
        // A zero denominator counts as no number rather than becoming infinity or NaN.
        if (r.second == 0)
            return std::nullopt;
        // For example, 57/20 gives exactly 57.0 / 20.0 = 2.85.
        return double(r.first) / double(r.second);
    }
    if (value.typeId() == Exiv2::tiffFloat || value.typeId() == Exiv2::tiffDouble)
        return double(value.toFloat(n));
    return double(value.toLong(n));
}

const Exiv2::Value* findValue(const Exiv2::ExifData& exif, const char* key)
{
    // Only the first datum with this key is seen when the key appears more than once.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end())
        return nullptr;
    return &it->value();
}

std::optional<QString> textValue(const Exiv2::ExifData& exif, const char* key)
{
    const Exiv2::Value* value = findValue(exif, key);
    // Only the two text types count; a model stored as a number is treated as absent.
    if (!value || (value->typeId() != Exiv2::asciiString && value->typeId() != Exiv2::string))
        return std::nullopt;
    QString text = QString::fromStdString(value->toString());
    // Fixed-length fields are padded with NULs by some cameras.
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

std::optional<double> numberValue(const Exiv2::ExifData& exif, const char* key)
{
    const Exiv2::Value* value = findValue(exif, key);
    // Gives nullopt both when the key is missing and when its value is not numeric.
    return value ? numberAt(*value) : std::nullopt;
}

bool hasGroup(const Exiv2::ExifData& exif, const char* group)
{
    // Scans every datum; the group "Photo" is the one holding the Exif.Photo.* keys.
    for (const Exiv2::Exifdatum& datum : exif)
        if (datum.groupName() == group)
            return true;
    return false;
}

QString integerText(double value)
{
    // Truncates toward zero, so 3.9 gives "3"; callers round first where it matters.
    return QString::number(qint64(value));
}

// The file's own creation date, else its modification date.
QString fileDate(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return kNotAvailable;
    // birthTime() is invalid on file systems that keep no creation time, hence the fallback.
    QDateTime date = info.birthTime();
    if (!date.isValid())
        date = info.lastModified();
    return date.isValid() ? ImageMetadata::formatDisplayDate(date) : kNotAvailable;
}

QString extractCreationDate(const Exiv2::ExifData& exif, const QUrl& url)
{
    // Preference order. A key that is present but does not parse moves on to the next one, and the
    // file's own date is used last.
    const char* keys[] = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized",
                          "Exif.Image.DateTime"};
    for (const char* key : keys) {
        if (const auto text = textValue(exif, key))
            if (const auto date = ImageMetadata::parseExifDate(*text))
                return ImageMetadata::formatDisplayDate(*date);
    }
    return fileDate(url);
}

QString extractISO(const Exiv2::ExifData& exif)
{
    // Without any Exif.Photo data both ISO keys are necessarily missing, so the lookup is skipped.
    if (!hasGroup(exif, "Photo"))
        return QStringLiteral("ISO N/A");
    // ISOSpeedRatings may hold several counts; only the first element is shown.
    if (const Exiv2::Value* ratings = findValue(exif, "Exif.Photo.ISOSpeedRatings"))
        if (const auto first = numberAt(*ratings))
            return QStringLiteral("ISO ") + integerText(*first);
    if (const auto speed = numberValue(exif, "Exif.Photo.ISOSpeed"))
        return QStringLiteral("ISO ") + integerText(*speed);
    return QStringLiteral("ISO N/A");
}

QString extractShutterSpeed(const Exiv2::ExifData& exif)
{
    if (const auto t = numberValue(exif, "Exif.Photo.ExposureTime"))
        return ImageMetadata::formatShutterSpeed(*t);
    // An APEX time value gives t = 2^-Tv, so Tv 7 gives 1/128 and prints as "1/128 s".
    if (const auto apex = numberValue(exif, "Exif.Photo.ShutterSpeedValue"))
        return ImageMetadata::formatShutterSpeed(std::pow(2.0, -*apex));
    return kNotAvailable;
}

QString extractAperture(const Exiv2::ExifData& exif)
{
    if (const auto f = numberValue(exif, "Exif.Photo.FNumber"))
        return ImageMetadata::formatAperture(*f);
    // An APEX aperture value gives N = sqrt(2)^Av, so Av 5 gives 5.657 and prints as "f/5.7".
    if (const auto apex = numberValue(exif, "Exif.Photo.ApertureValue"))
        return ImageMetadata::formatAperture(std::pow(std::sqrt(2.0), *apex));
    return QStringLiteral("f/—");
}

quint32 extractOrientation(const Exiv2::ExifData& exif)
{
    const Exiv2::Value* value = findValue(exif, "Exif.Image.Orientation");
    // A missing tag means upright, orientation 1.
    if (!value)
        return 1;
    const auto raw = numberAt(*value);
    // Checked before the cast so the conversion stays in range. A fraction such as 6.5, a negative
    // value or a non-number all give 1. Values above 8 are not rejected here.
    if (!raw || *raw < 0 || *raw > double(std::numeric_limits<quint32>::max()) ||
        *raw != std::floor(*raw))
        return 1;
    return quint32(*raw);
}

ImageMetadata recordFromExif(const Exiv2::ExifData& exif, const QUrl& url)
{
    ImageMetadata metadata;
    metadata.fileName = url.fileName();
    metadata.cameraModel = textValue(exif, "Exif.Image.Model").value_or(kNotAvailable);
    metadata.creationDate = extractCreationDate(exif, url);
    metadata.iso = extractISO(exif);
    metadata.shutterSpeed = extractShutterSpeed(exif);
    metadata.aperture = extractAperture(exif);
    metadata.orientation = extractOrientation(exif);
    return metadata;
}

// Camera raws that exiv2 must not parse (CR3 and RAF are ISO-BMFF and Fujifilm's own
// container) have their shot details read by LibRaw from the same headers.
bool readByLibRaw(const QString& path, orv::ContentFormat format)
{
    // For content the sniffer cannot name, the decoder chosen from the path decides.
    return format == orv::ContentFormat::CanonCr3 || format == orv::ContentFormat::FujiRaw ||
           (format == orv::ContentFormat::Unknown &&
            orv::ImageIO::decoderFor(path) == orv::ImageDecoderKind::CameraRaw);
}

ImageMetadata recordFromCameraRaw(const orv::CameraRawInfo& raw, const QUrl& url)
{
    ImageMetadata metadata;
    metadata.fileName = url.fileName();
    metadata.cameraModel = raw.model.isEmpty() ? kNotAvailable : raw.model;
    // Without a capture time in the raw headers, the file's creation or modification date is
    // shown.
    metadata.creationDate =
        raw.captured ? ImageMetadata::formatDisplayDate(*raw.captured) : fileDate(url);
    // The bounds keep the cast to qint64 in range and reject zero or negative speeds; for example,
    // 99.6 rounds to "ISO 100".
    metadata.iso = raw.isoSpeed > 0 && raw.isoSpeed < kInt64Limit
                       ? QStringLiteral("ISO ") + integerText(std::round(raw.isoSpeed))
                       : QStringLiteral("ISO N/A");
    metadata.shutterSpeed = ImageMetadata::formatShutterSpeed(raw.shutter);
    metadata.aperture = ImageMetadata::formatAperture(raw.aperture);
    metadata.orientation = raw.orientation;
    return metadata;
}

// Pictures whose metadata is not read (GIF, BMP, camera raws outside the TIFF family) and
// pictures whose EXIF block is damaged still get a record of fallback texts.
std::optional<ImageMetadata> readWithoutExif(const QUrl& url, orv::ContentFormat format)
{
    // CR3 and RAF count as pictures without asking QImageReader; every other format must be one
    // that QImageReader accepts.
    const bool stillPicture = format == orv::ContentFormat::CanonCr3 ||
                              format == orv::ContentFormat::FujiRaw ||
                              QImageReader(url.toLocalFile()).canRead();
    if (!stillPicture)
        return std::nullopt;
    // An empty set makes every extractor take its fallback, so the date comes from the file and
    // the orientation is 1.
    static const Exiv2::ExifData empty;
    return recordFromExif(empty, url);
}

// One accepted date layout, and whether its group 8 holds a UTC offset to be applied.
struct DateFormat {
    QRegularExpression pattern;
    bool hasOffset;
};

// The empty group "()" in the second pattern keeps the offset at group 8 when there is no
// fraction. Every pattern is anchored at both ends, so a text with trailing content matches none.
const std::vector<DateFormat>& dateFormats()
{
    // Groups: 1-6 date and time, 7 fraction of a second, 8 offset from UTC.
    static const std::vector<DateFormat> formats = {
        {QRegularExpression(
             R"(^(\d{4}):(\d{1,2}):(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})\.(\d{1,9}))"
             R"((Z|[+-]\d{2}:\d{2}(?::\d{2})?)$)"),
         true},
        {QRegularExpression(R"(^(\d{4}):(\d{1,2}):(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})())"
                            R"((Z|[+-]\d{2}:\d{2}(?::\d{2})?)$)"),
         true},
        {QRegularExpression(
             R"(^(\d{4}):(\d{1,2}):(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})\.(\d{1,9})$)"),
         false},
        {QRegularExpression(R"(^(\d{4}):(\d{1,2}):(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)"),
         false},
        {QRegularExpression(R"(^(\d{4})-(\d{1,2})-(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)"),
         false},
        {QRegularExpression(R"(^(\d{4})/(\d{1,2})/(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)"),
         false},
    };
    return formats;
}

std::optional<int> offsetSeconds(const QString& text)
{
    // "Z" stands for UTC.
    if (text == u'Z')
        return 0;
    const int sign = text.startsWith(u'-') ? -1 : 1;
    // mid(1) drops the sign character. For example, "+05:30" gives 5 × 3600 + 30 × 60 = 19800
    // seconds; a missing seconds part reads as 0.
    const QStringList parts = text.mid(1).split(u':');
    const int hours = parts.value(0).toInt();
    const int minutes = parts.value(1).toInt();
    const int seconds = parts.value(2).toInt();
    if (hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60 + seconds);
}

} // namespace

std::optional<ImageMetadata> ImageMetadata::load(const QUrl& url)
{
    // Only local files are read; any other URL has no record.
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    // Decided by content: exiv2 must never see a movie or an ISO-BMFF file, whatever its name.
    // A movie saved under a photo's name holds no picture, so it has no photo's record.
    const std::optional<orv::ContentFormat> format = orv::ContentSniffer::sniff(path);
    if (!format || orv::ContentSniffer::isMovie(*format))
        return std::nullopt;
    // If LibRaw cannot read the headers, the code falls through to exiv2 when the format allows
    // it, and otherwise to the fallback record.
    if (readByLibRaw(path, *format)) {
        if (const std::optional<orv::CameraRawInfo> raw = orv::CameraRawInfo::read(path))
            return recordFromCameraRaw(*raw, url);
    }
    // HEIF is sent to exiv2 even though it is not in the sniffer's allowed set.
    if (orv::ContentSniffer::isSafeForExiv2(*format) || *format == orv::ContentFormat::Heif) {
        try {
            if (const std::optional<Exiv2::ExifData> exif = orv::ExifAccess::readExif(path))
                return recordFromExif(*exif, url);
        } catch (const std::exception&) {
            // A value of an unexpected shape: the fields fall back below.
        }
    }
    // Also reached when readExif gives nothing or throws, so a damaged EXIF block still yields a
    // record.
    return readWithoutExif(url, *format);
}

std::optional<QDateTime> ImageMetadata::parseExifDate(const QString& text)
{
    // The first pattern that both matches and forms a valid date and time wins. A match with an
    // impossible date, such as month 13, or a bad offset tries the later patterns.
    for (const DateFormat& format : dateFormats()) {
        const QRegularExpressionMatch match = format.pattern.match(text);
        if (!match.hasMatch())
            continue;
        int msec = 0;
        if (const QString digits = match.captured(7); !digits.isEmpty())
            msec = digits.left(3).leftJustified(3, u'0').toInt();
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt());
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(6).toInt(), msec);
        if (!date.isValid() || !time.isValid())
            continue;
        if (format.hasOffset) {
            const auto offset = offsetSeconds(match.captured(8));
            if (!offset)
                continue;
            // The result keeps the written offset, so "2021:06:01 12:00:00+02:00" means 10:00 UTC.
            return QDateTime(date, time, Qt::OffsetFromUTC, *offset);
        }
        // A wall-clock time in the local zone; one that the local zone skips (a daylight
        // saving gap) is read as UTC instead.
        const QDateTime local(date, time, Qt::LocalTime);
        // In a daylight-saving gap Qt shifts the time, so a changed time() reveals a wall-clock
        // time that does not exist locally.
        if (local.isValid() && local.time() == time)
            return local;
        return QDateTime(date, time, Qt::UTC);
    }
    return std::nullopt;
}

QString ImageMetadata::formatDisplayDate(const QDateTime& date)
{
    // Always shown in the local zone, so a time stored with a different offset appears shifted.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ImageMetadata::formatShutterSpeed(double t)
{
    // Written as !(t > 0) so that NaN is rejected along with zero and negative values.
    if (!(t > 0) || !std::isfinite(t))
        return kNotAvailable;
    if (t >= 1) {
        // Rounded to tenths: 2.54 gives "2.5 s" and 1.04 gives 1.0, which prints as "1 s".
        const double x = std::round(10 * t) / 10;
        if (x > kInt64Limit)
            return kNotAvailable;
        if (x == std::floor(x))
            return integerText(x) + QStringLiteral(" s");
        return QString::number(x, 'f', 1) + QStringLiteral(" s");
    }
    // Below one second the reciprocal is rounded, so 0.004 gives "1/250 s". A tiny t makes 1/t
    // infinite, and the check below catches that.
    const double n = std::max(1.0, std::round(1 / t));
    if (!std::isfinite(n) || n > kInt64Limit)
        return kNotAvailable;
    return QStringLiteral("1/") + integerText(n) + QStringLiteral(" s");
}

QString ImageMetadata::formatAperture(double f)
{
    if (!(f > 0) || !std::isfinite(f))
        return QStringLiteral("f/—");
    // Rounded to tenths, so 5.657 gives "f/5.7" and 4.0 gives "f/4".
    const double x = std::round(10 * f) / 10;
    if (x > kInt64Limit)
        return QStringLiteral("f/—");
    if (x == std::floor(x))
        return QStringLiteral("f/") + integerText(x);
    return QStringLiteral("f/") + QString::number(x, 'f', 1);
}

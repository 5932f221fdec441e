#include "platform/PictureDamage.h"

#include "platform/ContentSniffer.h"
#include "platform/JpegScanCheck.h"

#include <QFile>
#include <QtEndian>
#include <memory>
#include <zlib.h>

namespace orv::PictureDamage {

namespace {

constexpr qint64 kMaxFileBytes = qint64(2) << 30;

QString cutShort()
{
    return QStringLiteral("the file ends before its picture data does");
}

// Every scan read by libjpeg, whose warnings tell damage from harmless quirks; a header it
// cannot read is left to the reader that follows.
std::optional<QString> jpegDamage(const QByteArray& bytes)
{
    return JpegScanCheck::check(bytes).damage;
}

// The bytes of the picture data libpng expects: each row of each pass with its filter byte.
qint64 pngImageDataSize(const uchar* header)
{
    const qint64 width = qFromBigEndian<quint32>(header);
    const qint64 height = qFromBigEndian<quint32>(header + 4);
    const int depth = header[8];
    const int colourType = header[9];
    const bool interlaced = header[12] == 1;
    int channels = 0;
    switch (colourType) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return -1;
    }
    const qint64 bitsPerPixel = qint64(depth) * channels;
    const auto passBytes = [bitsPerPixel](qint64 columns, qint64 rows) -> qint64 {
        if (columns <= 0 || rows <= 0)
            return 0;
        return rows * (1 + (columns * bitsPerPixel + 7) / 8);
    };
    if (!interlaced)
        return passBytes(width, height);
    static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& pass : passes)
        total += passBytes((width - pass[0] + pass[2] - 1) / pass[2],
                           (height - pass[1] + pass[3] - 1) / pass[3]);
    return total;
}

// libpng refuses a critical chunk whose checksum does not match and stops at data that
// ends early, but Qt may still hand out what was decoded before; so every chunk is checked
// up to IEND and the image data inflated (into a scratch buffer) to its expected length.
std::optional<QString> pngDamage(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, inflateEnd);
    qint64 expected = -1;
    qint64 inflated = 0;
    int status = Z_OK;
    qint64 offset = 8;
    for (;;) {
        if (size - offset < 12)
            return cutShort();
        const qint64 length = qFromBigEndian<quint32>(data + offset);
        const QByteArray type(reinterpret_cast<const char*>(data + offset + 4), 4);
        const qint64 dataStart = offset + 8;
        if (length > size - dataStart - 4)
            return cutShort();
        const quint32 stored = qFromBigEndian<quint32>(data + dataStart + length);
        const uLong computed = crc32(crc32(0L, Z_NULL, 0), data + offset + 4, uInt(length + 4));
        if (stored != computed)
            return QStringLiteral("CRC error in chunk ") + QString::fromLatin1(type);
        if (type == "IHDR" && length >= 13)
            expected = pngImageDataSize(data + dataStart);
        if (type == "IDAT") {
            if (status == Z_STREAM_END)
                return QStringLiteral("extra compressed data");
            stream.next_in = const_cast<Bytef*>(data + dataStart);
            stream.avail_in = uInt(length);
            unsigned char scratch[64 * 1024];
            // Until the chunk is used up and inflate has nothing more to give for it.
            do {
                stream.next_out = scratch;
                stream.avail_out = sizeof scratch;
                status = inflate(&stream, Z_NO_FLUSH);
                inflated += qint64(sizeof scratch - stream.avail_out);
                if (status == Z_BUF_ERROR && stream.avail_in == 0) {
                    status = Z_OK; // it waits for the next chunk
                    break;
                }
            } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
            if (status != Z_OK && status != Z_STREAM_END)
                return QStringLiteral("corrupt image data") +
                       (stream.msg ? QStringLiteral(" (") + QString::fromLatin1(stream.msg) +
                                         QLatin1Char(')')
                                   : QString());
        }
        if (type == "IEND")
            break;
        offset = dataStart + length + 4;
    }
    if (status != Z_STREAM_END || (expected >= 0 && inflated < expected))
        return QStringLiteral("not enough image data");
    return std::nullopt;
}

// The RIFF container and its chunks within the file.
std::optional<QString> webpDamage(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < 12)
        return cutShort();
    const qint64 end = qint64(qFromLittleEndian<quint32>(data + 4)) + 8;
    if (end > size)
        return cutShort();
    for (qint64 offset = 12; offset < end;) {
        if (end - offset < 8)
            return cutShort();
        const qint64 length = qFromLittleEndian<quint32>(data + offset + 4);
        if (length > end - offset - 8)
            return cutShort();
        offset += 8 + length + (length & 1);
    }
    return std::nullopt;
}

// The top-level boxes of the ISO-BMFF file within it: a cut file loses the end of its
// media data box. Once the metadata and media data boxes are whole, bytes that do not make a
// whole box are data a program appended after the picture, unless they begin another of
// those boxes.
std::optional<QString> heifDamage(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    bool wholeMeta = false;
    bool wholeMdat = false;
    // Called with at least a box header's 8 bytes left.
    const auto endsEarly = [&](qint64 offset) -> std::optional<QString> {
        if (!wholeMeta || !wholeMdat)
            return cutShort();
        const QByteArrayView type(bytes.constData() + offset + 4, 4);
        if (type == "mdat" || type == "meta")
            return cutShort();
        return std::nullopt;
    };
    for (qint64 offset = 0; offset < size;) {
        if (size - offset < 8) {
            if (wholeMeta && wholeMdat)
                break;
            return cutShort();
        }
        qint64 length = qFromBigEndian<quint32>(data + offset);
        if (length == 0) // to the end of the file
            break;
        if (length == 1) {
            if (size - offset < 16)
                return endsEarly(offset);
            length = qint64(qFromBigEndian<quint64>(data + offset + 8));
        }
        if (length < 8 || length > size - offset)
            return endsEarly(offset);
        const QByteArrayView type(bytes.constData() + offset + 4, 4);
        wholeMeta = wholeMeta || type == "meta";
        wholeMdat = wholeMdat || type == "mdat";
        offset += length;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ofBytes(const QByteArray& bytes)
{
    switch (ContentSniffer::sniffBytes(bytes.left(512))) {
    case ContentFormat::Jpeg:
        return jpegDamage(bytes);
    case ContentFormat::Png:
        return pngDamage(bytes);
    case ContentFormat::WebP:
        return webpDamage(bytes);
    case ContentFormat::Heif:
        return heifDamage(bytes);
    default:
        return std::nullopt;
    }
}

std::optional<QString> ofFile(const QString& path)
{
    if (!ContentSniffer::isRegularFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return std::nullopt;
    // A movie saved under a picture's name is not read into memory whole for nothing.
    switch (ContentSniffer::sniffBytes(file.peek(512))) {
    case ContentFormat::Jpeg:
    case ContentFormat::Png:
    case ContentFormat::WebP:
    case ContentFormat::Heif:
        break;
    default:
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return ofBytes(bytes);
}

} // namespace orv::PictureDamage

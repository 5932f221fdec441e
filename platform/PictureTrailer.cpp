#include "platform/PictureTrailer.h"

#include "platform/ContentSniffer.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace orv::PictureTrailer {

namespace {

using Bytes = const uchar*;

quint32 readU16(Bytes p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
}

quint32 readU32(Bytes p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

bool isStandalone(uchar marker)
{
    return marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7);
}

// Past the entropy-coded data that starts at `pos`: at the 0xFF of the first marker that
// is neither a stuffed zero nor a restart marker. -1 when the data runs to the end.
qsizetype endOfScan(Bytes data, qsizetype size, qsizetype pos)
{
    while (pos < size) {
        const void* found = std::memchr(data + pos, 0xFF, size_t(size - pos));
        if (!found)
            return -1;
        qsizetype at = static_cast<Bytes>(found) - data;
        qsizetype next = at + 1;
        while (next < size && data[next] == 0xFF)
            ++next;
        if (next >= size)
            return -1;
        const uchar marker = data[next];
        if (marker != 0x00 && !(marker >= 0xD0 && marker <= 0xD7))
            return next - 1;
        pos = next + 1;
    }
    return -1;
}

// Calls `segment(marker, start of its data, its length)` for each segment of the JPEG's
// header and, with `throughScans`, of every later one; returns the offset past the
// end-of-image marker, or -1 when the file ends first or `segment` returns false.
template <typename Visit> qsizetype walkJpeg(QByteArrayView file, bool throughScans, Visit segment)
{
    const auto* data = reinterpret_cast<Bytes>(file.data());
    const qsizetype size = file.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return -1;
    qsizetype pos = 2;
    for (;;) {
        // Decoders step over stray bytes between segments, and so does this walk.
        while (pos < size && data[pos] != 0xFF)
            ++pos;
        while (pos < size && data[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return -1;
        const uchar marker = data[pos++];
        if (marker == 0xD9)
            return pos;
        if (isStandalone(marker) || marker == 0x00)
            continue;
        if (pos + 2 > size)
            return -1;
        const qsizetype length = qsizetype(readU16(data + pos, true));
        if (length < 2 || pos + length > size)
            return -1;
        if (!segment(marker, pos + 2, length - 2))
            return -1;
        pos += length;
        if (marker == 0xDA) {
            if (!throughScans)
                return -1;
            pos = endOfScan(data, size, pos);
            if (pos < 0)
                return -1;
        }
    }
}

// The number of pictures an MPF index (the TIFF structure after "MPF\0") declares: the larger
// of its NumberOfImages and its entry list, so that an index whose two counts differ is not
// taken for one that lists the first picture alone.
int mpfPictureCount(QByteArrayView tiff)
{
    const auto* data = reinterpret_cast<Bytes>(tiff.data());
    const qsizetype size = tiff.size();
    if (size < 8)
        return 0;
    bool bigEndian = false;
    if (tiff.startsWith("MM"))
        bigEndian = true;
    else if (!tiff.startsWith("II"))
        return 0;
    const qsizetype ifd = readU32(data + 4, bigEndian);
    if (ifd < 8 || ifd + 2 > size)
        return 0;
    const qsizetype entries = readU16(data + ifd, bigEndian);
    int declared = 0;
    int count = 0;
    for (qsizetype i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (entry + 12 > size)
            break;
        const quint32 tag = readU16(data + entry, bigEndian);
        const quint32 type = readU16(data + entry + 2, bigEndian);
        const quint32 values = readU32(data + entry + 4, bigEndian);
        if (tag == 0xB001 && type == 4 && values == 1) // NumberOfImages, LONG
            declared = int(qMin<quint32>(readU32(data + entry + 8, bigEndian), 0xFFFF));
        if (tag == 0xB002) // MPEntry: 16 bytes a picture
            count = int(qMin<quint32>(values / 16, 0xFFFF));
    }
    return qMax(declared, count);
}

qsizetype pngEnd(QByteArrayView file)
{
    const auto* data = reinterpret_cast<Bytes>(file.data());
    qsizetype pos = 8;
    while (pos + 12 <= file.size()) {
        const qsizetype length = readU32(data + pos, true);
        if (length > file.size() - pos - 12)
            return -1;
        const bool last = std::memcmp(data + pos + 4, "IEND", 4) == 0;
        pos += 12 + length;
        if (last)
            return pos;
    }
    return -1;
}

qsizetype webpEnd(QByteArrayView file)
{
    if (file.size() < 12)
        return -1;
    const qsizetype length = readU32(reinterpret_cast<Bytes>(file.data()) + 4, false);
    const qsizetype end = 8 + length + (length & 1);
    return end <= file.size() ? end : -1;
}

} // namespace

std::optional<qsizetype> pictureEnd(QByteArrayView file)
{
    qsizetype end = -1;
    switch (
        ContentSniffer::sniffBytes(file.first(qMin<qsizetype>(file.size(), 256)).toByteArray())) {
    case ContentFormat::Jpeg:
        end = walkJpeg(file, true, [](uchar, qsizetype, qsizetype) { return true; });
        break;
    case ContentFormat::Png:
        end = pngEnd(file);
        break;
    case ContentFormat::WebP:
        end = webpEnd(file);
        break;
    default:
        break;
    }
    if (end < 0)
        return std::nullopt;
    return end;
}

int indexedPictures(QByteArrayView jpeg)
{
    int pictures = 0;
    static constexpr QByteArrayView kMpf("MPF\0", 4);
    walkJpeg(jpeg, false, [&](uchar marker, qsizetype start, qsizetype length) {
        const QByteArrayView body = jpeg.sliced(start, length);
        if (marker == 0xE2 && body.startsWith(kMpf))
            pictures = qMax(pictures, mpfPictureCount(body.sliced(kMpf.size())) - 1);
        return true;
    });
    return pictures;
}

Trailer ofBytes(QByteArrayView file)
{
    Trailer trailer;
    if (const auto end = pictureEnd(file); end && *end < file.size())
        trailer.bytes = file.sliced(*end).toByteArray();
    if (file.startsWith("\xFF\xD8"))
        trailer.indexedPictures = indexedPictures(file);
    return trailer;
}

Trailer ofFile(const QString& path)
{
    // Only these formats have an end found here; a large TIFF or HEIF is not read for nothing.
    const std::optional<ContentFormat> format = ContentSniffer::sniff(path);
    if (format != ContentFormat::Jpeg && format != ContentFormat::Png &&
        format != ContentFormat::WebP)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ofBytes(file.readAll());
}

} // namespace orv::PictureTrailer

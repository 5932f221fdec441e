#include "platform/JpegCoding.h"

#include <QFile>

namespace orv::JpegCoding {

namespace {

// Far more segments and stray bytes than any writer puts before a frame: a file that has
// more is left to the decoder rather than read through on the GUI thread.
constexpr int kMaxSegments = 1024;
constexpr int kMaxStrayBytes = 4096;

bool isFrame(uchar marker)
{
    // DHT, JPG and DAC share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<QString> codingOf(uchar frameMarker, int precision)
{
    switch (frameMarker) {
    case 0xC5: // differential sequential, progressive and lossless, Huffman or arithmetic
    case 0xC6:
    case 0xC7:
    case 0xCD:
    case 0xCE:
    case 0xCF:
        return QStringLiteral("hierarchical JPEG");
    case 0xC3: // lossless, Huffman or arithmetic
    case 0xCB:
        return QStringLiteral("lossless JPEG");
    default:
        break;
    }
    if (precision != 8)
        return QStringLiteral("%1-bit JPEG").arg(precision);
    return std::nullopt;
}

// The next marker, past the fill bytes before it and the stray bytes decoders step over.
std::optional<uchar> nextMarker(QFile& file)
{
    char byte = 0;
    for (int stray = 0;; ++stray) {
        if (stray > kMaxStrayBytes || !file.getChar(&byte))
            return std::nullopt;
        if (uchar(byte) == 0xFF)
            break;
    }
    do {
        if (!file.getChar(&byte))
            return std::nullopt;
    } while (uchar(byte) == 0xFF);
    return uchar(byte);
}

} // namespace

std::optional<QString> undecodable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(2) != QByteArrayView("\xFF\xD8"))
        return std::nullopt;
    for (int segments = 0; segments < kMaxSegments; ++segments) {
        const auto marker = nextMarker(file);
        if (!marker || *marker == 0xDA || *marker == 0xD9)
            return std::nullopt;
        if (*marker == 0x00 || *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7))
            continue;
        // A hierarchical file says so before its first frame, which may be an ordinary one.
        if (*marker == 0xDE)
            return QStringLiteral("hierarchical JPEG");
        // The length, and the frame's sample precision where this is the frame.
        const QByteArray head = file.read(3);
        if (head.size() < 3)
            return std::nullopt;
        const qint64 length = qint64(uchar(head[0])) << 8 | uchar(head[1]);
        if (length < 2)
            return std::nullopt;
        if (isFrame(*marker))
            return codingOf(*marker, uchar(head[2]));
        if (!file.seek(file.pos() - 1 + length - 2))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace orv::JpegCoding

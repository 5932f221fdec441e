#include "platform/WebpRewriter.h"

#include "platform/ExifPatch.h"

#include <QList>
#include <QtEndian>
#include <array>
#include <cmath>
#include <webp/encode.h>

namespace orv::WebpRewriter {

namespace {

// VP8X flags.
constexpr quint8 kAlphaFlag = 0x10;
constexpr quint8 kExifFlag = 0x08;
constexpr quint8 kAnimationFlag = 0x02;

// A new EXIF thumbnail must let the block still fit a JPEG's APP1 segment, so that the
// metadata can be copied into any other file.
constexpr qsizetype kMaxExifSize = 65533 - 6;

// A lossy re-encode may cost this much more than the source's bytes a pixel before it is
// made again smaller.
constexpr double kBytesPerPixelSlack = 1.05;

// The alpha_is_used bit of a VP8L header, after its signature and size fields.
bool losslessAlpha(QByteArrayView vp8l)
{
    return vp8l.size() >= 5 && (quint8(vp8l[4]) & 0x10) != 0;
}

struct Chunk {
    QByteArray fourcc;
    QByteArrayView data;  // the payload, without its header and pad byte
    QByteArrayView whole; // header, payload and pad byte, as the file holds them
};

struct Riff {
    QList<Chunk> chunks;
    QByteArrayView rest; // bytes inside the RIFF chunk that make no chunk
};

std::optional<Riff> chunksOf(QByteArrayView file, QString* error)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.sliced(8, 4) != "WEBP") {
        *error = QStringLiteral("not a WebP file");
        return std::nullopt;
    }
    const qint64 end = qint64(qFromLittleEndian<quint32>(file.data() + 4)) + 8;
    if (end > file.size()) {
        *error = QStringLiteral("the file is cut short");
        return std::nullopt;
    }
    Riff riff;
    qint64 at = 12;
    while (end - at >= 8) {
        const qint64 length = qFromLittleEndian<quint32>(file.data() + at + 4);
        if (length > end - at - 8) {
            *error = QStringLiteral("the file is cut short");
            return std::nullopt;
        }
        const qint64 whole = qMin(8 + length + (length & 1), end - at);
        riff.chunks.append({file.sliced(at, 4).toByteArray(), file.sliced(at + 8, length),
                            file.sliced(at, whole)});
        at += whole;
    }
    riff.rest = file.sliced(at, end - at);
    return riff;
}

const Chunk* findChunk(const Riff& riff, QByteArrayView fourcc)
{
    for (const Chunk& chunk : riff.chunks)
        if (chunk.fourcc == fourcc)
            return &chunk;
    return nullptr;
}

QByteArray chunkBytes(QByteArrayView fourcc, QByteArrayView data)
{
    QByteArray bytes = fourcc.toByteArray();
    bytes.resize(8);
    qToLittleEndian<quint32>(quint32(data.size()), bytes.data() + 4);
    bytes += data;
    if (data.size() & 1)
        bytes += '\0';
    return bytes;
}

// Reads the first partition of a VP8 key frame: a boolean entropy decoder at probability
// one half for the header's literals (RFC 6386, 7.3 and 9.2 to 9.6).
class BoolReader {
public:
    explicit BoolReader(QByteArrayView data) : m_data(data) { m_value = (byte() << 8) | byte(); }

    bool bit(int probability = 128)
    {
        const quint32 split = 1 + (((m_range - 1) * quint32(probability)) >> 8);
        const quint32 bigSplit = split << 8;
        bool set = false;
        if (m_value >= bigSplit) {
            set = true;
            m_range -= split;
            m_value -= bigSplit;
        } else {
            m_range = split;
        }
        while (m_range < 128) {
            m_value <<= 1;
            m_range <<= 1;
            if (++m_bitCount == 8) {
                m_bitCount = 0;
                m_value |= byte();
            }
        }
        return set;
    }

    int literal(int bits)
    {
        int value = 0;
        while (bits-- > 0)
            value = (value << 1) | int(bit());
        return value;
    }

    int signedLiteral(int bits)
    {
        const int magnitude = literal(bits);
        return bit() ? -magnitude : magnitude;
    }

    // An optional signed field: a flag, then the value.
    int optionalSigned(int bits) { return bit() ? signedLiteral(bits) : 0; }

    bool overran() const { return m_at > m_data.size() + 2; }

private:
    quint32 byte() { return m_at < m_data.size() ? quint8(m_data[m_at++]) : (++m_at, 0u); }

    QByteArrayView m_data;
    qsizetype m_at = 0;
    quint32 m_value = 0;
    quint32 m_range = 255;
    int m_bitCount = 0;
};

// The quality, on libwebp's scale of 0 to 100, that a VP8 key frame was coded at, read from
// the quantiser indices of its segments. libwebp derives each segment's index from the
// quality as q = 127 (1 - c^e), where c grows with the quality and e is spread around 1 by
// how busy the segment is, so that the average of e over the macroblocks is 1. The mean of
// log(1 - q / 127), weighted by the share of macroblocks in each segment (which the header's
// segment map probabilities give), is thus log c.
std::optional<double> codedQuality(QByteArrayView vp8)
{
    if (vp8.size() < 10 || (quint8(vp8[0]) & 1) != 0 || vp8.sliced(3, 3) != "\x9d\x01\x2a")
        return std::nullopt;
    const quint32 tag =
        quint8(vp8[0]) | quint32(quint8(vp8[1])) << 8 | quint32(quint8(vp8[2])) << 16;
    const qsizetype partition = qsizetype(tag >> 5);
    if (partition > vp8.size() - 10)
        return std::nullopt;
    BoolReader header(vp8.sliced(10, partition));
    header.literal(2); // colour space and clamping
    std::array<int, 4> segmentQuant{};
    bool absolute = false;
    std::array<int, 3> mapProbability{255, 255, 255};
    const bool segmented = header.bit();
    bool haveSegmentQuant = false;
    if (segmented) {
        const bool updateMap = header.bit();
        if (header.bit()) { // segment data
            haveSegmentQuant = true;
            absolute = header.bit();
            for (int& q : segmentQuant)
                q = header.optionalSigned(7);
            for (int i = 0; i < 4; ++i)
                header.optionalSigned(6); // loop filter levels
        }
        if (updateMap)
            for (int& p : mapProbability)
                p = header.bit() ? header.literal(8) : 255;
    }
    header.literal(1 + 6 + 3); // filter type, level, sharpness
    if (header.bit() && header.bit()) {
        for (int i = 0; i < 8; ++i)
            header.optionalSigned(6); // reference frame and mode deltas
    }
    header.literal(2); // partitions
    const int base = header.literal(7);
    if (header.overran())
        return std::nullopt;

    std::array<double, 4> share{1, 0, 0, 0};
    if (segmented) {
        const double left = mapProbability[0] / 255.0;
        share = {left * mapProbability[1] / 255.0, left * (1 - mapProbability[1] / 255.0),
                 (1 - left) * mapProbability[2] / 255.0,
                 (1 - left) * (1 - mapProbability[2] / 255.0)};
    }
    double logC = 0;
    for (int s = 0; s < 4; ++s) {
        int q = base;
        if (haveSegmentQuant)
            q = absolute ? segmentQuant[s] : base + segmentQuant[s];
        // The index was rounded down from 127 (1 - c); take the middle of its step.
        const double c = 1 - (qBound(0, q, 127) + 0.5) / 127.0;
        logC += share[s] * std::log(qMax(c, 1e-6));
    }
    // Back through libwebp's mapping of quality to c: the cube root of a piecewise linear
    // function of the quality.
    const double linear = std::pow(std::exp(logC), 3.0);
    const double quality = linear < 0.5 ? linear * 1.5 : (linear + 1) / 2;
    return qBound(0.0, quality * 100, 100.0);
}

struct Picture {
    Picture() { m_ok = WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool ok() const { return m_ok; }
    WebPPicture picture;

private:
    bool m_ok = false;
};

struct MemoryWriter {
    MemoryWriter() { WebPMemoryWriterInit(&writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
    MemoryWriter(const MemoryWriter&) = delete;
    MemoryWriter& operator=(const MemoryWriter&) = delete;
    WebPMemoryWriter writer;
};

// The new picture's chunks: ALPH and "VP8 ", or VP8L.
struct Coded {
    QByteArray chunks;
    qsizetype pictureBytes = 0; // their payloads
    bool alpha = false;
};

std::optional<Coded> encode(const QImage& image, bool keepAlpha, const WebPConfig& config,
                            QString* error)
{
    const QImage pixels =
        image.convertToFormat(keepAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    Picture picture;
    MemoryWriter memory;
    if (!picture.ok() || pixels.isNull()) {
        *error = QStringLiteral("the picture cannot be prepared for the WebP encoder");
        return std::nullopt;
    }
    picture.picture.width = pixels.width();
    picture.picture.height = pixels.height();
    picture.picture.use_argb = config.lossless;
    picture.picture.writer = WebPMemoryWrite;
    picture.picture.custom_ptr = &memory.writer;
    const int stride = int(pixels.bytesPerLine());
    const bool imported = keepAlpha
                              ? WebPPictureImportRGBA(&picture.picture, pixels.constBits(), stride)
                              : WebPPictureImportRGBX(&picture.picture, pixels.constBits(), stride);
    if (!imported || !WebPEncode(&config, &picture.picture)) {
        *error = QStringLiteral("the WebP encoder failed (error %1)")
                     .arg(int(picture.picture.error_code));
        return std::nullopt;
    }
    const QByteArrayView file(reinterpret_cast<const char*>(memory.writer.mem),
                              qsizetype(memory.writer.size));
    const auto riff = chunksOf(file, error);
    if (!riff)
        return std::nullopt;
    Coded coded;
    for (const Chunk& chunk : riff->chunks) {
        if (chunk.fourcc != "ALPH" && chunk.fourcc != "VP8 " && chunk.fourcc != "VP8L")
            continue;
        coded.chunks += chunk.whole;
        coded.pictureBytes += chunk.data.size();
        coded.alpha = coded.alpha || chunk.fourcc == "ALPH" ||
                      (chunk.fourcc == "VP8L" && losslessAlpha(chunk.data));
    }
    if (coded.chunks.isEmpty()) {
        *error = QStringLiteral("the WebP encoder wrote no picture");
        return std::nullopt;
    }
    return coded;
}

// The source picture's coding, as it is to be kept.
struct Coding {
    bool lossless = false;
    bool alpha = false;
    // Lossy: the VP8 frame's quality, and what its pixels cost.
    std::optional<double> quality;
    double bytesPerPixel = 0;
    // Lossy alpha: the ALPH chunk's compression and filtering.
    int alphaCompression = 1;
    int alphaFiltering = 1;
};

std::optional<Coding> codingOf(const Riff& riff, QString* error)
{
    const Chunk* vp8x = findChunk(riff, "VP8X");
    if (findChunk(riff, "ANIM") || findChunk(riff, "ANMF") ||
        (vp8x && !vp8x->data.isEmpty() && (quint8(vp8x->data[0]) & kAnimationFlag))) {
        *error = QStringLiteral("the file holds an animation");
        return std::nullopt;
    }
    Coding coding;
    if (const Chunk* vp8l = findChunk(riff, "VP8L")) {
        coding.lossless = true;
        coding.alpha = losslessAlpha(vp8l->data);
        return coding;
    }
    const Chunk* vp8 = findChunk(riff, "VP8 ");
    if (!vp8 || vp8->data.size() < 10) {
        *error = QStringLiteral("the file holds no picture");
        return std::nullopt;
    }
    const int width = qFromLittleEndian<quint16>(vp8->data.data() + 6) & 0x3FFF;
    const int height = qFromLittleEndian<quint16>(vp8->data.data() + 8) & 0x3FFF;
    qsizetype bytes = vp8->data.size();
    if (const Chunk* alph = findChunk(riff, "ALPH"); alph && !alph->data.isEmpty()) {
        coding.alpha = true;
        const quint8 header = quint8(alph->data[0]);
        coding.alphaCompression = qMin(header & 0x03, 1);
        coding.alphaFiltering = ((header >> 2) & 0x03) != 0 ? 1 : 0;
        bytes += alph->data.size();
    }
    coding.quality = codedQuality(vp8->data);
    if (width > 0 && height > 0)
        coding.bytesPerPixel = double(bytes) / (qint64(width) * height);
    return coding;
}

std::optional<Coded> encodeLike(const QImage& image, const Coding& coding, QString* error)
{
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        *error = QStringLiteral("the WebP encoder is of another version");
        return std::nullopt;
    }
    const bool alpha = coding.alpha && image.hasAlphaChannel();
    if (coding.lossless) {
        config.lossless = 1;
        // The colours under fully transparent pixels are pixels too.
        config.exact = 1;
        return encode(image, alpha, config, error);
    }
    // A source whose frame cannot be read is coded as libwebp codes by default; the check of
    // its bytes below still holds it to what the source cost.
    config.quality = float(coding.quality.value_or(75));
    config.alpha_compression = coding.alphaCompression;
    config.alpha_filtering = coding.alphaFiltering;
    config.alpha_quality = 100;
    auto coded = encode(image, alpha, config, error);
    if (!coded || coding.bytesPerPixel <= 0)
        return coded;
    // Coded again at the same quantiser, a picture that was coded once costs about what it
    // did; where it costs more, libwebp searches the quality that fits the source's bytes a
    // pixel.
    const double budget = coding.bytesPerPixel * double(image.width()) * image.height();
    if (coded->pictureBytes <= budget * kBytesPerPixelSlack)
        return coded;
    config.target_size = int(budget);
    config.pass = 6;
    config.qmax = int(config.quality);
    auto smaller = encode(image, alpha, config, error);
    if (smaller && smaller->pictureBytes < coded->pictureBytes)
        return smaller;
    return coded;
}

// The EXIF chunk's block made true of the new picture: orientation 1, its size, and a
// thumbnail of it. Some writers put the JPEG's "Exif\0\0" before the block; it stays.
std::optional<QByteArray> exifFor(QByteArrayView chunk, const QImage& picture, QString* error)
{
    const QByteArrayView prefix("Exif\0\0", 6);
    const qsizetype skip = chunk.startsWith(prefix) ? prefix.size() : 0;
    ExifPatch::Changes changes;
    changes.orientation = 1;
    changes.pixelSize = picture.size();
    auto tiff = ExifPatch::patched(chunk.sliced(skip).toByteArray(), changes, error);
    if (!tiff)
        return std::nullopt;
    *tiff = ExifPatch::withThumbnailOf(
        std::move(*tiff), [&picture] { return picture; }, kMaxExifSize - skip);
    return chunk.first(skip).toByteArray() + *tiff;
}

// The XMP packet with the properties that describe the pixels made true of the new picture,
// where they stand; every other byte stays.
QByteArray xmpFor(QByteArray xmp, QSize size)
{
    const std::pair<const char*, QByteArray> properties[] = {
        {"tiff:Orientation", "1"},
        {"tiff:ImageWidth", QByteArray::number(size.width())},
        {"tiff:ImageLength", QByteArray::number(size.height())},
        {"exif:PixelXDimension", QByteArray::number(size.width())},
        {"exif:PixelYDimension", QByteArray::number(size.height())},
    };
    for (const auto& [name, value] : properties) {
        const QByteArray attribute = QByteArray(name) + '=';
        const QByteArray element = '<' + QByteArray(name) + '>';
        for (qsizetype at = 0; (at = xmp.indexOf(name, at)) >= 0; ++at) {
            qsizetype start = -1;
            qsizetype end = -1;
            if (xmp.sliced(at).startsWith(attribute) && at + attribute.size() < xmp.size()) {
                const char quote = xmp[at + attribute.size()];
                start = at + attribute.size() + 1;
                end = quote == '"' || quote == '\'' ? xmp.indexOf(quote, start) : -1;
            } else if (at > 0 && xmp.sliced(at - 1).startsWith(element)) {
                start = at - 1 + element.size();
                end = xmp.indexOf('<', start);
            }
            if (end < 0)
                continue;
            const QByteArray old = xmp.sliced(start, end - start).trimmed();
            bool number = false;
            old.toLongLong(&number);
            if (number)
                xmp.replace(start, end - start, value);
        }
    }
    return xmp;
}

// The VP8X header's flags and canvas made true of the new picture; its other bits stay.
QByteArray extendedHeader(QByteArrayView old, QSize size, bool alpha, bool exifDropped)
{
    QByteArray header = old.toByteArray();
    quint8 flags = quint8(header[0]) & ~kAlphaFlag;
    if (alpha)
        flags |= kAlphaFlag;
    if (exifDropped)
        flags &= ~kExifFlag;
    header[0] = char(flags);
    const quint32 width = quint32(size.width() - 1);
    const quint32 height = quint32(size.height() - 1);
    for (int i = 0; i < 3; ++i) {
        header[4 + i] = char(width >> (8 * i));
        header[7 + i] = char(height >> (8 * i));
    }
    return header;
}

} // namespace

bool isLossless(QByteArrayView source)
{
    QString error;
    const auto riff = chunksOf(source, &error);
    return riff && findChunk(*riff, "VP8L");
}

std::optional<Rewritten> rewritten(QByteArrayView source, const QImage& picture, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (picture.isNull() || picture.width() > 16383 || picture.height() > 16383) {
        *error = QStringLiteral("the picture cannot be coded as WebP");
        return std::nullopt;
    }
    const auto riff = chunksOf(source, error);
    if (!riff)
        return std::nullopt;
    const auto coding = codingOf(*riff, error);
    if (!coding)
        return std::nullopt;
    const auto coded = encodeLike(picture, *coding, error);
    if (!coded)
        return std::nullopt;
    if (coding->lossless && !coded->chunks.startsWith("VP8L")) {
        *error = QStringLiteral("the WebP encoder wrote a lossy picture");
        return std::nullopt;
    }

    Rewritten result;
    std::optional<QByteArray> exif;
    if (const Chunk* chunk = findChunk(*riff, "EXIF")) {
        QString why;
        exif = exifFor(chunk->data, picture, &why);
        if (!exif)
            result.metadataLoss = QStringLiteral("the EXIF data cannot be followed: ") + why;
    }
    QByteArray body;
    bool pictureWritten = false;
    for (const Chunk& chunk : riff->chunks) {
        if (chunk.fourcc == "ALPH")
            continue;
        if (chunk.fourcc == "VP8 " || chunk.fourcc == "VP8L") {
            if (!pictureWritten)
                body += coded->chunks;
            pictureWritten = true;
        } else if (chunk.fourcc == "EXIF") {
            if (exif)
                body += chunkBytes("EXIF", *exif);
        } else if (chunk.fourcc == "XMP ") {
            const QByteArray xmp = xmpFor(chunk.data.toByteArray(), picture.size());
            body += xmp == chunk.data ? chunk.whole.toByteArray() : chunkBytes("XMP ", xmp);
        } else if (chunk.fourcc == "VP8X" && chunk.data.size() >= 10) {
            body += chunkBytes("VP8X", extendedHeader(chunk.data, picture.size(), coded->alpha,
                                                      !result.metadataLoss.isEmpty()));
        } else {
            body += chunk.whole;
        }
    }
    body += riff->rest;
    result.file = QByteArray("RIFF") + QByteArray(4, '\0') + "WEBP" + body;
    qToLittleEndian<quint32>(quint32(result.file.size() - 8), result.file.data() + 4);
    return result;
}

} // namespace orv::WebpRewriter

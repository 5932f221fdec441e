// Edits of PNG photos: the picture keeps its bit depth, colour type, palette and interlace
// method and its exact samples; every chunk that describes no geometry comes through byte for
// byte on its side of the image data; pHYs turns with the picture, tIME becomes the time of
// the edit, and the EXIF block (in eXIf or in a raw profile) is patched where it stands.
// The fixtures are written chunk by chunk here, and the results read back by a decoder of
// this test's own, so that neither side trusts libpng or Qt.

#include "LogCapture.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <vector>
#include <zlib.h>

namespace {

constexpr QByteArrayView kSignature("\x89PNG\r\n\x1a\n", 8);

enum ColourType : quint8 { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

int channelsOf(int colourType)
{
    switch (colourType) {
    case rgb:
        return 3;
    case greyAlpha:
        return 2;
    case rgba:
        return 4;
    default:
        return 1;
    }
}

// A picture as a PNG codes it: each sample a number below 2 to the bit depth (a palette
// index for a palette picture).
struct Picture {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int colourType = rgb;
    int interlace = 0;
    std::vector<quint16> samples; // row by row, pixel by pixel, channel by channel

    int channels() const { return channelsOf(colourType); }
    quint16 at(int x, int y, int c) const
    {
        return samples[size_t((y * width + x) * channels() + c)];
    }
    quint16& at(int x, int y, int c) { return samples[size_t((y * width + x) * channels() + c)]; }
    bool operator==(const Picture&) const = default;
};

Picture blank(const Picture& like, int width, int height)
{
    Picture picture = like;
    picture.width = width;
    picture.height = height;
    picture.samples.assign(size_t(width * height * like.channels()), 0);
    return picture;
}

// Samples that differ from pixel to pixel and channel to channel and use the whole range.
Picture patterned(int width, int height, int bitDepth, int colourType, int interlace = 0,
                  int paletteSize = 0)
{
    Picture picture;
    picture.bitDepth = bitDepth;
    picture.colourType = colourType;
    picture.interlace = interlace;
    picture = blank(picture, width, height);
    const quint32 range = colourType == palette ? quint32(paletteSize) : (1u << bitDepth);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < picture.channels(); ++c)
                picture.at(x, y, c) = quint16((quint32(x) * 7919u + quint32(y) * 104729u +
                                               quint32(c) * 1299709u + quint32(x * y) * 31u) %
                                              range);
    return picture;
}

Picture turnedRight(const Picture& in)
{
    Picture out = blank(in, in.height, in.width);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.channels(); ++c)
                out.at(x, y, c) = in.at(y, in.height - 1 - x, c);
    return out;
}

Picture cut(const Picture& in, const QRect& rect)
{
    Picture out = blank(in, rect.width(), rect.height());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.channels(); ++c)
                out.at(x, y, c) = in.at(rect.x() + x, rect.y() + y, c);
    return out;
}

struct Pass {
    int x0, y0, dx, dy;
};
const std::vector<Pass> kAdam7 = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
const std::vector<Pass> kProgressive = {{0, 0, 1, 1}};

int passWidth(const Picture& p, const Pass& pass)
{
    return (p.width - pass.x0 + pass.dx - 1) / pass.dx;
}
int passHeight(const Picture& p, const Pass& pass)
{
    return (p.height - pass.y0 + pass.dy - 1) / pass.dy;
}
int rowBytes(const Picture& p, int width)
{
    return (width * p.channels() * p.bitDepth + 7) / 8;
}

// The uncompressed image data: each row of each pass after a filter byte of 0.
QByteArray rawImageData(const Picture& p)
{
    QByteArray raw;
    for (const Pass& pass : p.interlace ? kAdam7 : kProgressive) {
        const int width = passWidth(p, pass);
        const int height = passHeight(p, pass);
        if (width <= 0 || height <= 0)
            continue;
        for (int row = 0; row < height; ++row) {
            raw += '\0';
            QByteArray bytes(rowBytes(p, width), '\0');
            int bit = 0;
            for (int col = 0; col < width; ++col) {
                const int x = pass.x0 + col * pass.dx;
                const int y = pass.y0 + row * pass.dy;
                for (int c = 0; c < p.channels(); ++c) {
                    const quint16 v = p.at(x, y, c);
                    if (p.bitDepth == 16) {
                        bytes[bit / 8] = char(v >> 8);
                        bytes[bit / 8 + 1] = char(v & 0xff);
                    } else if (p.bitDepth == 8) {
                        bytes[bit / 8] = char(v);
                    } else {
                        bytes[bit / 8] =
                            char(quint8(bytes[bit / 8]) | (v << (8 - p.bitDepth - bit % 8)));
                    }
                    bit += p.bitDepth;
                }
            }
            raw += bytes;
        }
    }
    return raw;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The picture back from uncompressed image data, with every filter undone.
std::optional<Picture> fromRawImageData(Picture p, const QByteArray& raw)
{
    p = blank(p, p.width, p.height);
    const int unit = std::max(1, p.channels() * p.bitDepth / 8);
    qsizetype at = 0;
    for (const Pass& pass : p.interlace ? kAdam7 : kProgressive) {
        const int width = passWidth(p, pass);
        const int height = passHeight(p, pass);
        if (width <= 0 || height <= 0)
            continue;
        const int length = rowBytes(p, width);
        QByteArray previous(length, '\0');
        for (int row = 0; row < height; ++row) {
            if (at + 1 + length > raw.size())
                return std::nullopt;
            const int filter = raw[at];
            QByteArray line = raw.mid(at + 1, length);
            at += 1 + length;
            for (int i = 0; i < length; ++i) {
                const int a = i >= unit ? quint8(line[i - unit]) : 0;
                const int b = quint8(previous[i]);
                const int c = i >= unit ? quint8(previous[i - unit]) : 0;
                const int predictor = filter == 1   ? a
                                      : filter == 2 ? b
                                      : filter == 3 ? (a + b) / 2
                                      : filter == 4 ? paeth(a, b, c)
                                                    : 0;
                if (filter > 4)
                    return std::nullopt;
                line[i] = char(quint8(line[i]) + predictor);
            }
            previous = line;
            int bit = 0;
            for (int col = 0; col < width; ++col) {
                const int x = pass.x0 + col * pass.dx;
                const int y = pass.y0 + row * pass.dy;
                for (int c = 0; c < p.channels(); ++c) {
                    const auto byte = [&](int i) { return quint16(quint8(line[i])); };
                    quint16 v;
                    if (p.bitDepth == 16)
                        v = quint16(byte(bit / 8) << 8 | byte(bit / 8 + 1));
                    else if (p.bitDepth == 8)
                        v = byte(bit / 8);
                    else
                        v = (byte(bit / 8) >> (8 - p.bitDepth - bit % 8)) & ((1 << p.bitDepth) - 1);
                    p.at(x, y, c) = v;
                    bit += p.bitDepth;
                }
            }
        }
    }
    return at == raw.size() ? std::optional<Picture>(p) : std::nullopt;
}

QByteArray deflate(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 9);
    out.truncate(qsizetype(size));
    return out;
}

QByteArray inflate(const QByteArray& data)
{
    QByteArray out;
    z_stream stream{};
    inflateInit(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = ::inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
        if (status == Z_BUF_ERROR)
            break;
    }
    inflateEnd(&stream);
    return out;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

struct Chunk {
    QByteArray type;
    QByteArray data;
    bool operator==(const Chunk&) const = default;
};

QByteArray chunkBytes(const Chunk& chunk)
{
    const QByteArray body = chunk.type + chunk.data;
    return be32(quint32(chunk.data.size())) + body +
           be32(quint32(
               crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// The chunks of a PNG; empty when it is no PNG or a checksum is wrong.
QList<Chunk> chunksOf(const QByteArray& png)
{
    QList<Chunk> chunks;
    if (!png.startsWith(kSignature))
        return {};
    qsizetype at = kSignature.size();
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (at + 12 + qsizetype(length) > png.size())
            return {};
        Chunk chunk{png.mid(at + 4, 4), png.mid(at + 8, length)};
        if (chunkBytes(chunk) != png.mid(at, 12 + length))
            return {};
        chunks << chunk;
        at += 12 + length;
        if (chunk.type == "IEND")
            break;
    }
    return chunks;
}

Chunk ihdr(const Picture& p)
{
    return {"IHDR", be32(quint32(p.width)) + be32(quint32(p.height)) + char(p.bitDepth) +
                        char(p.colourType) + '\0' + '\0' + char(p.interlace)};
}

// A PNG of `picture` with `before` ahead of its image data (split over two IDAT chunks) and
// `after` behind it.
QByteArray pngOf(const Picture& picture, const QList<Chunk>& before, const QList<Chunk>& after)
{
    QByteArray png = kSignature.toByteArray() + chunkBytes(ihdr(picture));
    for (const Chunk& chunk : before)
        png += chunkBytes(chunk);
    const QByteArray data = deflate(rawImageData(picture));
    png += chunkBytes({"IDAT", data.left(data.size() / 2)});
    png += chunkBytes({"IDAT", data.mid(data.size() / 2)});
    for (const Chunk& chunk : after)
        png += chunkBytes(chunk);
    return png + chunkBytes({"IEND", {}});
}

// The picture of a PNG as this test reads it.
std::optional<Picture> pictureOf(const QByteArray& png)
{
    const QList<Chunk> chunks = chunksOf(png);
    if (chunks.isEmpty() || chunks.first().type != "IHDR")
        return std::nullopt;
    const QByteArray& h = chunks.first().data;
    Picture p;
    p.width = int(qFromBigEndian<quint32>(h.constData()));
    p.height = int(qFromBigEndian<quint32>(h.constData() + 4));
    p.bitDepth = quint8(h[8]);
    p.colourType = quint8(h[9]);
    p.interlace = quint8(h[12]);
    QByteArray compressed;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT")
            compressed += chunk.data;
    return fromRawImageData(p, inflate(compressed));
}

// A little-endian EXIF block (its TIFF structure) as a camera writes one: IFD0 with Make,
// Orientation, Software and a link to the Exif IFD, which holds DateTimeOriginal and the
// pixel dimensions (X as a SHORT, Y as a LONG); with `thumbnail`, IFD1 pointing at it at the
// end of the block. Where the values an edit changes stand is noted.
struct Exif {
    QByteArray tiff;
    qsizetype orientationAt = 0;
    qsizetype pixelXAt = 0;
    qsizetype pixelYAt = 0;

    // The block as it must be after an edit to a picture of `size`.
    QByteArray edited(QSize size) const
    {
        QByteArray expected = tiff;
        qToLittleEndian<quint16>(1, expected.data() + orientationAt);
        qToLittleEndian<quint16>(quint16(size.width()), expected.data() + pixelXAt);
        qToLittleEndian<quint32>(quint32(size.height()), expected.data() + pixelYAt);
        return expected;
    }
};

Exif exifBlock(quint16 orientation, QSize pixels, const QByteArray& thumbnail = {})
{
    const auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, const QByteArray& value) {
        return le16(tag) + le16(type) + le32(count) + value.leftJustified(4, '\0');
    };
    // Layout: header 8, IFD0 (4 entries) 8..62, Exif IFD 62..104, IFD1 104..146, then the
    // values: "Orvanta\0" 146, the date 154, the thumbnail 174.
    const quint32 ifd0 = 8, exifIfd = 62, ifd1 = 104, make = 146, date = 154, thumb = 174;
    Exif exif;
    QByteArray& t = exif.tiff;
    t = "II" + le16(42) + le32(ifd0);
    t += le16(4) + entry(0x010F, 2, 8, le32(make));
    exif.orientationAt = t.size() + 8;
    t += entry(0x0112, 3, 1, le16(orientation)) + entry(0x0131, 2, 4, "Orv") +
         entry(0x8769, 4, 1, le32(exifIfd)) + le32(thumbnail.isEmpty() ? 0 : ifd1);
    t += le16(3) + entry(0x9003, 2, 20, le32(date));
    exif.pixelXAt = t.size() + 8;
    t += entry(0xA002, 3, 1, le16(quint16(pixels.width())));
    exif.pixelYAt = t.size() + 8;
    t += entry(0xA003, 4, 1, le32(quint32(pixels.height()))) + le32(0);
    t += le16(3) + entry(0x0103, 3, 1, le16(6)) + entry(0x0201, 4, 1, le32(thumb)) +
         entry(0x0202, 4, 1, le32(quint32(thumbnail.size()))) + le32(0);
    t += QByteArray("Orvanta\0", 8) + QByteArray("2024:05:01 10:11:12\0", 20);
    Q_ASSERT(t.size() == thumb);
    t += thumbnail;
    return exif;
}

// A text chunk of each kind; iTXt compressed, with a language and a translated keyword.
Chunk tEXt(const QByteArray& keyword, const QByteArray& text)
{
    return {"tEXt", keyword + '\0' + text};
}
Chunk zTXt(const QByteArray& keyword, const QByteArray& text)
{
    return {"zTXt", keyword + '\0' + '\0' + deflate(text)};
}
Chunk iTXt(const QByteArray& keyword, const QByteArray& language, const QByteArray& translated,
           const QByteArray& text)
{
    return {"iTXt",
            keyword + '\0' + '\1' + '\0' + language + '\0' + translated + '\0' + deflate(text)};
}

// An EXIF block as ImageMagick and exiv2 store it in a text chunk: the APP1 payload in hex.
QByteArray rawExifProfile(const QByteArray& tiff)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray text = "\nexif\n" + QByteArray::number(payload.size()).rightJustified(8, ' ');
    const QByteArray hex = payload.toHex();
    for (qsizetype i = 0; i < hex.size(); i += 72)
        text += '\n' + hex.mid(i, 72);
    return text + '\n';
}

QByteArray rawExifOf(const QByteArray& profileText)
{
    const QList<QByteArray> lines = profileText.split('\n');
    QByteArray hex;
    for (qsizetype i = 3; i < lines.size(); ++i)
        hex += lines[i];
    return QByteArray::fromHex(hex).mid(6);
}

QByteArray physData(quint32 x, quint32 y)
{
    return be32(x) + be32(y) + '\1';
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

// A picture of four quarters: red, green / blue, white.
QImage quarters(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool right = x >= size.width() / 2, low = y >= size.height() / 2;
            image.setPixel(
                x, y, !low ? (right ? 0xff00ff00 : 0xffff0000) : (right ? 0xffffffff : 0xff0000ff));
        }
    return image;
}

// The colours of the four quarters of `image`, by their centres: R, G, B, W or ?.
QString quarterCode(const QImage& image)
{
    QString code;
    const int w = image.width(), h = image.height();
    for (const QPoint& at : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4),
                             QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)}) {
        const QColor c = image.pixelColor(at);
        const auto high = [](int v) { return v > 180; };
        const auto low = [](int v) { return v < 80; };
        if (high(c.red()) && low(c.green()) && low(c.blue()))
            code += 'R';
        else if (low(c.red()) && high(c.green()) && low(c.blue()))
            code += 'G';
        else if (low(c.red()) && low(c.green()) && high(c.blue()))
            code += 'B';
        else if (high(c.red()) && high(c.green()) && high(c.blue()))
            code += 'W';
        else
            code += '?';
    }
    return code;
}

struct Fixture {
    Picture picture;
    QList<Chunk> before; // the chunks ahead of the image data
    QList<Chunk> after;  // and behind it
    quint16 orientation = 1;
    Exif exif; // the eXIf chunk's block, when `before` has one
};

const QRectF kCrop(0.2, 0.1, 0.5, 0.7);

} // namespace

Q_DECLARE_METATYPE(Fixture)

class TestPngEdit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsCodingAndChunks_data();
    void keepsCodingAndChunks();
    void patchesRawExifProfile();
    void makesTheThumbnailAgain();

private:
    QString path(const QString& name) const { return m_dir.path() + '/' + name; }
    QTemporaryDir m_dir;
};

void TestPngEdit::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestPngEdit::keepsCodingAndChunks_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("transform");

    QList<QPair<QString, Fixture>> fixtures;
    {
        // Stored turned: the EXIF orientation 6 shows it upright.
        Fixture f;
        f.picture = patterned(12, 7, 8, rgb);
        f.orientation = 6;
        f.exif = exifBlock(6, QSize(7, 12));
        f.before = {
            {"gAMA", be32(45455)},
            {"cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) +
                         be32(60000) + be32(15000) + be32(6000)},
            {"sBIT", QByteArray("\x05\x06\x05", 3)},
            {"tRNS", be16(3) + be16(200) + be16(77)},
            {"bKGD", be16(10) + be16(20) + be16(30)},
            {"pHYs", physData(2835, 5670)},
            {"tIME", be16(2001) + QByteArray("\x02\x03\x04\x05\x06", 5)},
            tEXt("Title", "A fox"),
            zTXt("Comment", "Seen at dawn, in the snow, at the edge of the wood."),
            iTXt("Description", "fr", "L\xc3\xa9gende", "Un renard \xc3\xa0 l'aube"),
            {"eXIf", f.exif.tiff},
            {"orVa", "a private chunk that is safe to copy"},
            {"orVX", "a private chunk that is not"},
        };
        f.after = {tEXt("Author", "Orvanta"), {"orVb", "safe to copy, after the data"}};
        fixtures.append({"rgb with every chunk", f});
    }
    {
        Fixture f;
        f.picture = patterned(9, 6, 8, greyAlpha);
        f.before = {{"gAMA", be32(45455)}, tEXt("Software", "test")};
        fixtures.append({"grey with alpha", f});
    }
    {
        Fixture f;
        f.picture = patterned(11, 5, 1, grey);
        f.before = {{"sBIT", QByteArray("\x01", 1)}, {"pHYs", physData(100, 300)}};
        fixtures.append({"1-bit grey", f});
    }
    {
        Fixture f;
        f.picture = patterned(10, 8, 8, rgb);
        f.before = {
            {"sRGB", QByteArray("\x00", 1)}, {"gAMA", be32(45455)}, {"pHYs", physData(3780, 3780)}};
        fixtures.append({"sRGB", f});
    }
    {
        Fixture f;
        f.picture = patterned(13, 11, 8, rgba, 1);
        f.before = {{"bKGD", be16(1) + be16(2) + be16(3)}, tEXt("Title", "interlaced")};
        fixtures.append({"Adam7 rgba", f});
    }
    {
        Fixture f;
        f.picture = patterned(7, 5, 16, rgb);
        f.before = {{"sBIT", QByteArray("\x0c\x0c\x0c", 3)},
                    {"tRNS", be16(1000) + be16(2000) + be16(3000)},
                    {"bKGD", be16(60000) + be16(50000) + be16(40000)}};
        fixtures.append({"16-bit rgb", f});
    }
    {
        Fixture f;
        f.picture = patterned(6, 9, 16, greyAlpha, 1);
        fixtures.append({"16-bit grey with alpha, Adam7", f});
    }
    {
        Fixture f;
        f.picture = patterned(10, 7, 4, palette, 0, 12);
        QByteArray colours;
        for (int i = 0; i < 12; ++i)
            colours += QByteArray(1, char(i * 20)) + char(255 - i * 20) + char(i * 7);
        QByteArray histogram;
        for (int i = 0; i < 12; ++i)
            histogram += be16(quint16(i + 1));
        f.before = {{"PLTE", colours},
                    {"tRNS", QByteArray("\x00\x40\x80\xff\x10", 5)},
                    {"bKGD", QByteArray("\x03", 1)},
                    {"hIST", histogram},
                    {"sPLT", QByteArray("suggested\0\x08\x01\x02\x03\x04\x00\x05", 17)}};
        fixtures.append({"4-bit palette", f});
    }
    {
        Fixture f;
        f.picture = patterned(9, 9, 2, palette, 1, 4);
        f.before = {{"PLTE", QByteArray("\x00\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff", 12)}};
        fixtures.append({"2-bit palette, Adam7", f});
    }

    for (const auto& [name, fixture] : fixtures)
        for (const char* transform : {"rotateRight", "crop"})
            QTest::newRow(qPrintable(name + ", " + transform)) << fixture << QString(transform);
}

void TestPngEdit::keepsCodingAndChunks()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, transform);
    // A folder of its own: the crop backup of one row is none of the next one's business.
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath("p.png");
    const QByteArray source = pngOf(fixture.picture, fixture.before, fixture.after);
    QVERIFY(writeBytes(file, source));
    QCOMPARE(*pictureOf(source), fixture.picture);

    const bool crop = transform == "crop";
    LogCapture log;
    const QDateTime editedAt = QDateTime::currentDateTimeUtc();
    QCOMPARE(PhotoEditor::transformFile(file, crop ? ImageTransform::crop(kCrop)
                                                   : ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QVERIFY(log.contains("✅ 图片变换保存成功: p.png"));
    QVERIFY2(!log.containsPrefix("⚠️"), qPrintable(log.lines().join('\n')));

    // The samples, exactly: turned upright first, then edited.
    Picture expected = fixture.picture;
    if (fixture.orientation == 6)
        expected = turnedRight(expected);
    expected =
        crop ? cut(expected,
                   ImageTransformer::cropPixelRect(kCrop, QSize(expected.width, expected.height)))
             : turnedRight(expected);
    const QByteArray result = readAll(file);
    const std::optional<Picture> edited = pictureOf(result);
    QVERIFY2(edited, "the new file decodes");
    QCOMPARE(edited->width, expected.width);
    QCOMPARE(edited->height, expected.height);
    QCOMPARE(edited->bitDepth, fixture.picture.bitDepth);
    QCOMPARE(edited->colourType, fixture.picture.colourType);
    QCOMPARE(edited->interlace, fixture.picture.interlace);
    QVERIFY2(*edited == expected, "every sample as it was, moved");

    // The chunks: each carried one byte for byte and in its place, pHYs turned with the
    // picture, tIME the time of the edit, the EXIF block patched where it stands; unsafe
    // private chunks dropped, nothing added.
    const bool turned = (fixture.orientation == 6) != !crop;
    const auto expectedChunk = [&](const Chunk& chunk) -> std::optional<Chunk> {
        if (chunk.type == "pHYs" && turned)
            return Chunk{"pHYs", chunk.data.mid(4, 4) + chunk.data.left(4) + chunk.data.mid(8)};
        if (chunk.type == "eXIf")
            return Chunk{"eXIf", fixture.exif.edited(QSize(expected.width, expected.height))};
        if (chunk.type == "tIME")
            return Chunk{"tIME", {}};
        if (chunk.type == "orVX")
            return std::nullopt;
        return chunk;
    };
    QList<Chunk> wanted = {ihdr(expected)};
    for (const Chunk& chunk : fixture.before)
        if (const auto kept = expectedChunk(chunk))
            wanted << *kept;
    wanted << Chunk{"IDAT", {}};
    for (const Chunk& chunk : fixture.after)
        if (const auto kept = expectedChunk(chunk))
            wanted << *kept;
    wanted << Chunk{"IEND", {}};

    QList<Chunk> found;
    for (const Chunk& chunk : chunksOf(result)) {
        if (chunk.type == "IDAT") {
            if (found.isEmpty() || found.last().type != "IDAT")
                found << Chunk{"IDAT", {}};
            continue;
        }
        if (chunk.type == "tIME") {
            QCOMPARE(chunk.data.size(), 7);
            const QDateTime stamp(QDate(qFromBigEndian<quint16>(chunk.data.constData()),
                                        chunk.data[2], chunk.data[3]),
                                  QTime(chunk.data[4], chunk.data[5], chunk.data[6]), Qt::UTC);
            QVERIFY2(qAbs(stamp.secsTo(editedAt)) < 120, qPrintable(stamp.toString()));
            found << Chunk{"tIME", {}};
            continue;
        }
        found << chunk;
    }
    QStringList foundTypes, wantedTypes;
    for (const Chunk& c : found)
        foundTypes << QString::fromLatin1(c.type);
    for (const Chunk& c : wanted)
        wantedTypes << QString::fromLatin1(c.type);
    QCOMPARE(foundTypes, wantedTypes);
    for (qsizetype i = 0; i < found.size(); ++i)
        QVERIFY2(found[i] == wanted[i], qPrintable(wantedTypes[i] + " differs"));
}

void TestPngEdit::patchesRawExifProfile()
{
    // ImageMagick keeps a converted JPEG's EXIF, and exiv2 writes it, as a compressed text
    // chunk holding the APP1 payload in hex. The orientation that turns the picture is there:
    // it must read 1 after the edit, and the rest of the block stay as it was.
    const Picture picture = patterned(8, 6, 8, rgb);
    const Exif exif = exifBlock(6, QSize(6, 8));
    const Chunk profile = zTXt("Raw profile type exif", rawExifProfile(exif.tiff));
    const QString file = path("raw.png");
    QVERIFY(writeBytes(file, pngOf(picture, {profile, tEXt("Title", "kept")}, {})));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 1, 0.5))),
             PhotoEditor::Outcome::written);
    const QList<Chunk> chunks = chunksOf(readAll(file));
    QCOMPARE(chunks.size(), 5);
    const Chunk& patched = chunks[1];
    QCOMPARE(patched.type, QByteArray("zTXt"));
    const QByteArray keyword = QByteArray("Raw profile type exif\0\0", 23);
    QVERIFY(patched.data.startsWith(keyword));
    const QByteArray text = inflate(patched.data.mid(keyword.size()));
    QCOMPARE(rawExifOf(text), exif.edited(QSize(6, 4)));
    // Laid out as it was: only the digits of the changed bytes differ.
    QCOMPARE(text.size(), rawExifProfile(exif.tiff).size());
    QCOMPARE(chunks[2], tEXt("Title", "kept"));
}

void TestPngEdit::makesTheThumbnailAgain()
{
    // A thumbnail of the old picture would show it unturned wherever it is used.
    const QImage stored = quarters(QSize(64, 48));
    Picture picture = blank(patterned(1, 1, 8, rgb), 64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const QColor c = stored.pixelColor(x, y);
            picture.at(x, y, 0) = quint16(c.red());
            picture.at(x, y, 1) = quint16(c.green());
            picture.at(x, y, 2) = quint16(c.blue());
        }
    const QByteArray thumbnail = jpegOf(quarters(QSize(32, 24)));
    const Exif exif = exifBlock(1, QSize(64, 48), thumbnail);
    const QString file = path("thumb.png");
    QVERIFY(writeBytes(file, pngOf(picture, {{"eXIf", exif.tiff}}, {})));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QProcess exiftool;
    exiftool.start("exiftool", {"-b", "-ThumbnailImage", file});
    QVERIFY(exiftool.waitForFinished(30000));
    const QImage turned = QImage::fromData(exiftool.readAllStandardOutput(), "JPEG");
    QVERIFY2(!turned.isNull(), "the block still has a thumbnail");
    QCOMPARE(turned.size(), QSize(24, 32));
    // Turned right: blue, red / white, green.
    QCOMPARE(quarterCode(turned), QString("BRWG"));
}

QTEST_GUILESS_MAIN(TestPngEdit)
#include "tst_pngedit.moc"

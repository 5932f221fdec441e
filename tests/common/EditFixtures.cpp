/*
 * Builds and damages image files for photo-editing tests. Synthetic pictures have quadrant colours
 * or brightness ranks that read back as short codes such as "RGBW", so a result's turn or flip
 * shows in the code. Exiv2 calls read and write EXIF tags and thumbnails in place, turning
 * exceptions into false or empty results. A hand-assembled little-endian TIFF gives a linear DNG
 * whose stored pixels are pre-turned for its orientation tag. Other helpers truncate files,
 * corrupt JPEG scans or PNG data, and keep a file immutable for the lifetime of an Immutable
 * object.
 */
#include "EditFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTransform>
#include <QtEndian>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <vector>
#include <zlib.h>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace EditFixtures {

namespace {

// Colours are indexed top-left, top-right, bottom-left, bottom-right; for an odd size the right or
// bottom half takes the extra line, so a width of 5 gives midX 2 and columns 2 to 4 on the right.
QImage fourQuadrants(QSize size, const QColor colours[4])
{
    QImage image(size, QImage::Format_RGB32);
    const int midX = size.width() / 2;
    const int midY = size.height() / 2;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, colours[(y >= midY ? 2 : 0) + (x >= midX ? 1 : 0)]);
    return image;
}

// Samples each quadrant at its centre, a quarter of the size in from the edges, in fourQuadrants'
// order, away from the borders where quadrants meet.
QList<QColor> quadrantCentres(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4),
            image.pixelColor(w / 4, 3 * h / 4), image.pixelColor(3 * w / 4, 3 * h / 4)};
}

// A channel counts as on above 170 and off below 85; anything not cleanly one of the five colours
// gives '?', so (200, 40, 30) reads 'R' and mid grey (128, 128, 128) reads '?'.
QChar colourLetter(const QColor& c)
{
    const auto on = [](int v) { return v > 170; };
    const auto off = [](int v) { return v < 85; };
    if (on(c.red()) && off(c.green()) && off(c.blue()))
        return 'R';
    if (off(c.red()) && on(c.green()) && off(c.blue()))
        return 'G';
    if (off(c.red()) && off(c.green()) && on(c.blue()))
        return 'B';
    if (on(c.red()) && on(c.green()) && on(c.blue()))
        return 'W';
    if (off(c.red()) && off(c.green()) && off(c.blue()))
        return 'K';
    return '?';
}

// Little-endian TIFF writer for the DNG fixture.
struct TiffEntry {
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray data;
};

// Concatenates each value's bytes in little-endian order, so le<quint16>({1, 2}) gives 01 00 02
// 00.
template <typename T> QByteArray le(std::initializer_list<T> values)
{
    QByteArray bytes;
    for (T v : values) {
        char buf[sizeof(T)];
        qToLittleEndian<T>(v, buf);
        bytes.append(buf, sizeof(T));
    }
    return bytes;
}

TiffEntry shortEntry(quint16 tag, std::initializer_list<quint16> v)
{
    return {tag, 3, quint32(v.size()), le<quint16>(v)};
}
TiffEntry longEntry(quint16 tag, std::initializer_list<quint32> v)
{
    return {tag, 4, quint32(v.size()), le<quint32>(v)};
}
// The count includes the appended terminating zero, so "Orvanta" counts 8 bytes and is stored
// after the directory.
TiffEntry asciiEntry(quint16 tag, const QByteArray& text)
{
    QByteArray data = text;
    data.append('\0');
    return {tag, 2, quint32(data.size()), data};
}
TiffEntry byteEntry(quint16 tag, const QByteArray& bytes)
{
    return {tag, 1, quint32(bytes.size()), bytes};
}
// Each value becomes a rounded numerator over a fixed denominator of 10000, so 3.2406 becomes
// 32406/10000 and -1.5372 becomes -15372/10000.
TiffEntry srationalEntry(quint16 tag, const std::vector<double>& values)
{
    QByteArray data;
    for (double v : values)
        data += le<qint32>({qint32(std::lround(v * 10000)), 10000});
    return {tag, 10, quint32(values.size()), data};
}
// Same fixed denominator with unsigned numerators, so 1.0 becomes 10000/10000.
TiffEntry rationalEntry(quint16 tag, const std::vector<double>& values)
{
    QByteArray data;
    for (double v : values)
        data += le<quint32>({quint32(std::lround(v * 10000)), 10000});
    return {tag, 5, quint32(values.size()), data};
}

} // namespace

QImage quadrantImage(QSize size)
{
    // Upright, quadrantCode reads "RGBW"; a half turn reads "WBGR" and a left-right mirror "GRWB".
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    return fourQuadrants(size, colours);
}

QString quadrantCode(const QImage& image)
{
    QString code;
    for (const QColor& c : quadrantCentres(image))
        code += colourLetter(c);
    return code;
}

QImage brightnessImage(QSize size)
{
    // Grey levels 255, 170, 80 and 0, so brightnessCode reads "3210" for the upright image.
    const QColor colours[4] = {QColor(255, 255, 255), QColor(170, 170, 170), QColor(80, 80, 80),
                               QColor(0, 0, 0)};
    return fourQuadrants(size, colours);
}

QString brightnessCode(const QImage& image)
{
    const QList<QColor> centres = quadrantCentres(image);
    QList<int> levels;
    for (const QColor& c : centres)
        levels << qGray(c.rgb());
    // Rank the four brightnesses: the brightest reads 3, the darkest 0.
    QString code;
    // A rank counts the strictly darker samples, so equal levels share one: levels 200, 200, 50, 0
    // give "2210".
    for (int level : levels) {
        int rank = 0;
        for (int other : levels)
            rank += other < level ? 1 : 0;
        code += QString::number(rank);
    }
    return code;
}

// Returns the pixels as a file would store them for EXIF orientations 2 to 8, with the mirrors and
// quarter turns composed as in each case; 1 and any other value leave the image as it is.
QImage storedForOrientation(const QImage& upright, quint32 orientation)
{
    switch (orientation) {
    case 2:
        return upright.mirrored(true, false);
    case 3:
        return upright.transformed(QTransform().rotate(180));
    case 4:
        return upright.mirrored(false, true);
    case 5:
        return upright.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return upright.transformed(QTransform().rotate(-90));
    case 7:
        return upright.transformed(QTransform().rotate(-90)).mirrored(true, false);
    case 8:
        return upright.transformed(QTransform().rotate(90));
    default:
        return upright;
    }
}

// Quality 95 is set only when the format is exactly "jpeg"; a format of "jpg" keeps the writer's
// default.
bool writeImage(const QString& path, const QImage& image, const QByteArray& format)
{
    QImageWriter writer(path, format);
    if (format == "jpeg")
        writer.setQuality(95);
    return writer.write(image);
}

// Edits the file in place; Exif.Image.Orientation is stored as an unsigned short parsed from its
// decimal string, other tags get their string. A non-numeric orientation makes std::stoi throw,
// caught like any Exiv2 failure, giving false.
bool setExif(const QString& path, const QMap<std::string, std::string>& tags)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
            if (it.key() == "Exif.Image.Orientation")
                exif[it.key()] = Exiv2::UShortValue(quint16(std::stoi(it.value())));
            else
                exif[it.key()] = it.value();
        }
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The thumbnail is a 32x24 quadrantImage encoded to JPEG in memory first; a failed encode returns
// false before the file is opened.
bool addExifThumbnail(const QString& path)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "jpeg").write(quadrantImage(QSize(32, 24))))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty string means the tag is absent, the file unreadable or the key refused by Exiv2; a tag
// whose value prints empty looks the same.
std::string exifValue(const QString& path, const std::string& key)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string() : it->toString();
    } catch (const std::exception&) {
        return {};
    }
}

// The thumbnail is copied out to measure it; any read failure counts as no thumbnail.
bool hasExifThumbnail(const QString& path)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifThumbC thumb(image->exifData());
        return thumb.copy().size_ > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The first 8 bytes decide most formats; WEBP and HEIC also need bytes 8 to 11, so the file is
// read again for those. An unknown or unreadable file gives an empty string.
QString magicFormat(const QString& path)
{
    const QByteArray head = readAll(path).left(8);
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("tiff");
    if (head.startsWith("BM"))
        return QStringLiteral("bmp");
    if (head.startsWith("GIF8"))
        return QStringLiteral("gif");
    if (head.startsWith("RIFF") && readAll(path).mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (head.mid(4, 4) == "ftyp" && readAll(path).mid(8, 4) == "heic")
        return QStringLiteral("heic");
    return {};
}

// Lays out the header, one directory, the values too long to sit in an entry, then the
// uncompressed pixels, three 16-bit samples each.
bool writeLinearDng(const QString& path, const QImage& upright, quint16 orientation)
{
    const QImage stored = storedForOrientation(upright, orientation);
    const quint32 w = stored.width();
    const quint32 h = stored.height();
    QByteArray pixels;
    pixels.reserve(int(w * h * 6));
    for (quint32 y = 0; y < h; ++y)
        for (quint32 x = 0; x < w; ++x) {
            // Grey levels are raised to the power 2.2 and scaled to 16 bits, so grey 128 gives
            // about 0.2195 and a sample of 14387, repeated for all three samples.
            const double level = qGray(stored.pixel(int(x), int(y))) / 255.0;
            const quint16 linear = quint16(std::lround(std::pow(level, 2.2) * 65535.0));
            pixels += le<quint16>({linear, linear, linear});
        }

    // XYZ (D65) to linear sRGB: the camera of this file sees sRGB primaries.
    const std::vector<double> xyzToCamera{3.2406, -1.5372, -0.4986, -0.9689, 1.8758,
                                          0.0415, 0.0557,  -0.2040, 1.0570};
    std::vector<TiffEntry> entries{
        longEntry(254, {0}),
        longEntry(256, {w}),
        longEntry(257, {h}),
        shortEntry(258, {16, 16, 16}),
        shortEntry(259, {1}),
        shortEntry(262, {34892}),
        asciiEntry(271, "Orvanta"),
        asciiEntry(272, "Test Camera"),
        longEntry(273, {0}), // patched below
        shortEntry(274, {orientation}),
        shortEntry(277, {3}),
        longEntry(278, {h}),
        longEntry(279, {quint32(pixels.size())}),
        shortEntry(284, {1}),
        byteEntry(50706, QByteArray("\x01\x04\x00\x00", 4)),
        byteEntry(50707, QByteArray("\x01\x01\x00\x00", 4)),
        asciiEntry(50708, "Orvanta Test Camera"),
        longEntry(50717, {65535}),
        srationalEntry(50721, xyzToCamera),
        rationalEntry(50728, {1.0, 1.0, 1.0}),
        shortEntry(50778, {21}),
    };

    // The directory follows the 8-byte header: a 2-byte count, 12 bytes per entry and a 4-byte
    // next offset, so these 21 entries take 258 bytes and long values start at 266.
    const quint32 ifdOffset = 8;
    const quint32 ifdSize = 2 + 12 * quint32(entries.size()) + 4;
    quint32 extraOffset = ifdOffset + ifdSize;
    QByteArray extra;
    // Every value longer than four bytes goes after the directory.
    std::vector<quint32> valueOffsets;
    // Long values go in entry order, each padded to an even length so the next starts on an even
    // offset; the 6-byte bits-per-sample triple comes first, at 266.
    for (const TiffEntry& e : entries) {
        if (e.data.size() > 4) {
            valueOffsets.push_back(extraOffset + quint32(extra.size()));
            extra += e.data;
            if (extra.size() % 2)
                extra.append('\0');
        } else {
            valueOffsets.push_back(0);
        }
    }
    // The strip offset is known only once every long value is placed; its entry holds 4 bytes and
    // stays inline, so patching moves nothing. Index 8 must stay the entry marked as patched if
    // the list is reordered.
    const quint32 pixelOffset = extraOffset + quint32(extra.size());
    entries[8].data = le<quint32>({pixelOffset});

    QByteArray file("II*\0", 4);
    file += le<quint32>({ifdOffset});
    file += le<quint16>({quint16(entries.size())});
    for (size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        file += le<quint16>({e.tag, e.type});
        file += le<quint32>({e.count});
        if (e.data.size() > 4) {
            file += le<quint32>({valueOffsets[i]});
        } else {
            // Values of up to four bytes sit in the entry itself, zero-padded to four bytes.
            QByteArray inline4 = e.data;
            inline4.append(QByteArray(4 - inline4.size(), '\0'));
            file += inline4;
        }
    }
    // A zero next offset ends the directory chain; the parts must follow in the order the offsets
    // assumed.
    file += le<quint32>({0});
    file += extra;
    file += pixels;
    return writeBytes(path, file);
}

// An unreadable file gives an empty array, the same as an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates any existing file; true only when every byte was written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A fixed seed makes the noise identical on every run; gradient plus noise wraps at 256, so a red
// of 255 plus noise 10 becomes 9. std::max keeps a width or height of 1 from dividing by zero.
QImage texturedImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 26); // 0...63
            image.setPixel(x, y,
                           qRgb((x * 255 / std::max(1, size.width() - 1) + noise) & 0xFF,
                                (y * 255 / std::max(1, size.height() - 1) + noise) & 0xFF,
                                (128 + 2 * noise) & 0xFF));
        }
    return image;
}

// keep is a fraction of the size, rounded down: 1000 bytes with keep 0.25 give the first 250.
QByteArray cutShort(const QByteArray& file, double keep)
{
    return file.left(qsizetype(file.size() * keep));
}

namespace {

// Where the PNG's first IDAT chunk starts, or -1.
qsizetype firstIdat(const QByteArray& png)
{
    // After the 8-byte signature each chunk is a 4-byte big-endian length, a 4-byte type, the data
    // and a 4-byte checksum, hence the step of 12 plus the length; the loop stops once fewer than
    // 8 bytes remain.
    qsizetype offset = 8;
    while (offset + 8 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + offset);
        if (png.mid(offset + 4, 4) == "IDAT")
            return offset;
        offset += 12 + qsizetype(length);
    }
    return -1;
}

} // namespace

QByteArray withCorruptJpegScan(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    if (sos < 0)
        return {};
    // The two-byte big-endian length after the marker counts itself, so data starts that many
    // bytes past sos + 2; a length of 12 puts it at sos + 14.
    const qsizetype dataStart =
        sos + 2 + ((uchar(jpeg.at(sos + 2)) << 8) | uchar(jpeg.at(sos + 3)));
    const qsizetype dataEnd = jpeg.indexOf("\xFF\xD9", dataStart);
    if (dataEnd < 0)
        return {};
    QByteArray damaged = jpeg;
    quint32 seed = 99;
    // Only the middle third of the data changes: 1500 bytes of data have bytes 500 to 999 past
    // dataStart overwritten with fixed pseudo-random values.
    const qsizetype third = (dataEnd - dataStart) / 3;
    for (qsizetype i = dataStart + third; i < dataStart + 2 * third; ++i) {
        seed = seed * 1664525u + 1013904223u;
        damaged[i] = char((seed >> 24) % 0xFF); // never 0xFF, which would start a marker
    }
    return damaged;
}

// A cause sentence in the form verifyRefusedEditAlert takes, worded for a refused folder or a
// write-protected file.
QString writeRefusalReason(bool folder)
{
    return folder ? QStringLiteral("Orvanta may not save files in this photo's folder, so it "
                                   "cannot rotate, flip or crop the photo.")
                  : QStringLiteral("This photo is write-protected, so Orvanta cannot rotate, "
                                   "flip or crop it.");
}

QByteArray withBadPngChecksum(const QByteArray& png)
{
    const qsizetype idat = firstIdat(png);
    if (idat < 0)
        return {};
    QByteArray damaged = png;
    // Flips one byte halfway through the first IDAT's data, past its 8-byte length and type,
    // leaving the stored checksum as it was so it no longer matches.
    const qsizetype at = idat + 8 + qFromBigEndian<quint32>(png.constData() + idat) / 2;
    damaged[at] = char(damaged[at] ^ 0x5A);
    return damaged;
}

QByteArray withCorruptPngData(const QByteArray& png)
{
    const qsizetype idat = firstIdat(png);
    if (idat < 0)
        return {};
    QByteArray damaged = png;
    const quint32 length = qFromBigEndian<quint32>(png.constData() + idat);
    // The middle third gets a fixed pattern, then the checksum is recomputed over the type and
    // data, length + 4 bytes from idat + 4, and stored after the data, so the chunk checks out
    // while its compressed contents are damaged.
    for (quint32 i = length / 3; i < 2 * length / 3; ++i)
        damaged[idat + 8 + i] = char(0xA5 ^ i);
    const quint32 crc =
        quint32(crc32(crc32(0L, Z_NULL, 0),
                      reinterpret_cast<const Bytef*>(damaged.constData() + idat + 4), length + 4));
    qToBigEndian(crc, damaged.data() + idat + 8 + length);
    return damaged;
}

Immutable::Immutable(QString path) : m_path(std::move(path))
{
    // m_ok is true only when chattr ran and exited with 0, so a failed or missing chattr leaves
    // the destructor with nothing to undo.
    m_ok = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
}

Immutable::~Immutable()
{
    if (m_ok)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
}

} // namespace EditFixtures

bool EditFixtures::writeAnimatedPng(const QString& path, const QImage& image)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image))
            return false;
    }
    // Signature (8) and header chunk (25), then "acTL": two frames, played forever.
    QByteArray apng = png.left(33);
    apng += QByteArray("\x00\x00\x00\x08", 4) + "acTL" + QByteArray("\x00\x00\x00\x02", 4) +
            QByteArray(4, '\0') + QByteArray("\x00\x00\x00\x00", 4);
    apng += png.mid(33);
    return writeBytes(path, apng);
}

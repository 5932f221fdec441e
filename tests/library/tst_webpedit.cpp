// Edits of WebP photos written back chunk by chunk: a lossy photo costs what it cost a pixel
// and keeps its EXIF (orientation patched where it stands, thumbnail turned), XMP, ICC
// profile and unknown chunks; a lossless one keeps every pixel, alpha and the colours under
// it included; the alpha of a lossy one keeps its coding; an animation is still refused.
// The fixtures are coded by libwebp as cwebp codes them, and exiftool writes their metadata.

#include "EditFixtures.h"
#include "LogCapture.h"
#include "TransformFixtures.h"
#include "library/FailureCause.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <optional>
#include <webp/encode.h>

using namespace EditFixtures;

namespace {

struct Chunk {
    QByteArray fourcc;
    QByteArray data;
};

QList<Chunk> chunksOf(const QByteArray& file)
{
    QList<Chunk> chunks;
    if (file.size() < 12 || !file.startsWith("RIFF"))
        return chunks;
    const qsizetype end =
        qMin<qsizetype>(file.size(), qFromLittleEndian<quint32>(file.data() + 4) + 8);
    for (qsizetype at = 12; at + 8 <= end;) {
        const qsizetype length = qFromLittleEndian<quint32>(file.data() + at + 4);
        chunks.append({file.mid(at, 4), file.mid(at + 8, length)});
        at += 8 + length + (length & 1);
    }
    return chunks;
}

QByteArrayList fourccsOf(const QByteArray& file)
{
    QByteArrayList names;
    for (const Chunk& chunk : chunksOf(file))
        names << chunk.fourcc;
    return names;
}

QByteArray chunkData(const QByteArray& file, const QByteArray& fourcc)
{
    for (const Chunk& chunk : chunksOf(file))
        if (chunk.fourcc == fourcc)
            return chunk.data;
    return {};
}

QByteArray fileOf(const QList<Chunk>& chunks)
{
    QByteArray body;
    for (const Chunk& chunk : chunks) {
        QByteArray head = chunk.fourcc + QByteArray(4, '\0');
        qToLittleEndian<quint32>(quint32(chunk.data.size()), head.data() + 4);
        body += head + chunk.data;
        if (chunk.data.size() & 1)
            body += '\0';
    }
    QByteArray file = "RIFF" + QByteArray(4, '\0') + "WEBP" + body;
    qToLittleEndian<quint32>(quint32(file.size() - 8), file.data() + 4);
    return file;
}

// The file with `chunk` put in after the first chunk named `after`.
QByteArray withChunkAfter(const QByteArray& file, const QByteArray& after, const Chunk& chunk)
{
    QList<Chunk> chunks = chunksOf(file);
    for (qsizetype i = 0; i < chunks.size(); ++i)
        if (chunks[i].fourcc == after) {
            chunks.insert(i + 1, chunk);
            break;
        }
    return fileOf(chunks);
}

// What the picture costs: the payloads of its ALPH and VP8 or VP8L chunks, a pixel.
double bytesPerPixel(const QByteArray& file, QSize size)
{
    qsizetype bytes = 0;
    for (const Chunk& chunk : chunksOf(file))
        if (chunk.fourcc == "ALPH" || chunk.fourcc == "VP8 " || chunk.fourcc == "VP8L")
            bytes += chunk.data.size();
    return double(bytes) / (qint64(size.width()) * size.height());
}

QSize canvasOf(const QByteArray& vp8x)
{
    if (vp8x.size() < 10)
        return {};
    const auto u24 = [&vp8x](int at) {
        return int(quint8(vp8x[at])) | int(quint8(vp8x[at + 1])) << 8 |
               int(quint8(vp8x[at + 2])) << 16;
    };
    return {u24(4) + 1, u24(7) + 1};
}

constexpr quint8 kAlphaFlag = 0x10;

QByteArray withAlphaFlag(const QByteArray& file)
{
    QList<Chunk> chunks = chunksOf(file);
    for (Chunk& chunk : chunks)
        if (chunk.fourcc == "VP8X" && !chunk.data.isEmpty())
            chunk.data[0] = char(chunk.data[0] | kAlphaFlag);
    return fileOf(chunks);
}

// Seeded clouds of colour at every scale with a little grain, as a photo of sky, foliage or
// water is: it compresses as a photo does, so its bytes a pixel mean something.
QImage photoLike(QSize size, quint32 seed = 5)
{
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    std::vector<float> sum(size_t(size.width()) * size.height() * 3, 0.f);
    float amplitude = 1.f;
    for (int cell = 64; cell >= 2; cell /= 2, amplitude *= 0.65f) {
        const int gridWidth = size.width() / cell + 2;
        const int gridHeight = size.height() / cell + 2;
        std::vector<float> grid(size_t(gridWidth) * gridHeight * 3);
        for (float& v : grid)
            v = float(next() >> 8) / float(1 << 24);
        for (int y = 0; y < size.height(); ++y) {
            const int y0 = y / cell;
            float ty = float(y % cell) / cell;
            ty = ty * ty * (3 - 2 * ty);
            for (int x = 0; x < size.width(); ++x) {
                const int x0 = x / cell;
                float tx = float(x % cell) / cell;
                tx = tx * tx * (3 - 2 * tx);
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int gx, int gy) {
                        return grid[(size_t(gy) * gridWidth + gx) * 3 + c];
                    };
                    sum[(size_t(y) * size.width() + x) * 3 + c] +=
                        amplitude * ((at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
                                     (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty);
                }
            }
        }
    }
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const float* s = &sum[(size_t(y) * size.width() + x) * 3];
            const int grain = int(next() >> 24) % 7 - 3;
            const auto channel = [&](int c) {
                return qBound(0, int(s[c] * 110) + grain - 20 + c * 10, 255);
            };
            image.setPixel(x, y, qRgb(channel(0), channel(1), channel(2)));
        }
    return image;
}

// `image` coded by libwebp with `config`, alpha included when it has any.
QByteArray webpOf(const QImage& image, const WebPConfig& config)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    WebPPicture picture;
    WebPMemoryWriter memory;
    if (!WebPPictureInit(&picture))
        return {};
    WebPMemoryWriterInit(&memory);
    picture.width = rgba.width();
    picture.height = rgba.height();
    picture.use_argb = config.lossless;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool ok = WebPPictureImportRGBA(&picture, rgba.constBits(), int(rgba.bytesPerLine())) &&
                    WebPEncode(&config, &picture);
    const QByteArray bytes =
        ok ? QByteArray(reinterpret_cast<const char*>(memory.mem), qsizetype(memory.size))
           : QByteArray();
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&memory);
    return bytes;
}

QByteArray lossyWebp(const QImage& image, int quality, int alphaCompression = 1)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = float(quality);
    config.alpha_compression = alphaCompression;
    return webpOf(image, config);
}

QByteArray losslessWebp(const QImage& image)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    return webpOf(image, config);
}

QString exiftool()
{
    return QStandardPaths::findExecutable("exiftool");
}

bool runExiftool(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(exiftool(), arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << "exiftool" << arguments << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Every tag exiftool reads, "Group:Name" -> value, but those of the file system and of the
// RIFF container, which describe the file rather than the photo.
QVariantMap tagsOf(const QString& path)
{
    QByteArray json;
    if (!runExiftool({"-json", "-a", "-G1", "-n", "-b", path}, &json))
        return {};
    QVariantMap tags = QJsonDocument::fromJson(json).array().first().toObject().toVariantMap();
    for (auto it = tags.begin(); it != tags.end();) {
        const QString group = it.key().section(':', 0, 0);
        if (group == "SourceFile" || group == "ExifTool" || group == "System" || group == "File" ||
            group == "RIFF" || group == "Composite")
            it = tags.erase(it);
        else
            ++it;
    }
    return tags;
}

// A binary tag's bytes, as exiftool gives them in JSON.
QByteArray binaryTag(const QVariantMap& tags, const QString& name)
{
    const QByteArray value = tags.value(name).toString().toLatin1();
    return value.startsWith("base64:") ? QByteArray::fromBase64(value.mid(7)) : value;
}

QImage readStored(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read();
}

// The peak signal-to-noise ratio of `b` against `a`, over the colour channels, in dB.
double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                squares += d * d;
        }
    const double mean = squares / (3.0 * x.width() * x.height());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

int differingBytes(const QByteArray& a, const QByteArray& b)
{
    int count = 0;
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        count += a[i] != b[i];
    return count;
}

} // namespace

class TestWebpEdit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!exiftool().isEmpty(), "exiftool, which scripts/install-deps installs");
    }
    // Each row in a folder of its own, so that no crop's backup meets the next row's photo.
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void lossyPhotoKeepsItsCostAndItsChunks_data();
    void lossyPhotoKeepsItsCostAndItsChunks();
    void exifThumbnailIsTurnedWithThePicture();
    void metadataOfOtherWritersIsChangedWhereItStands();
    void losslessPictureStaysExact_data();
    void losslessPictureStaysExact();
    void lossyAlphaKeepsItsCoding_data();
    void lossyAlphaKeepsItsCoding();
    void animationIsRefused();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    bool writeWithMetadata(const QString& file, const QByteArray& webp, const QStringList& tags);

    std::optional<QTemporaryDir> m_dir;
};

// Writes `webp` to `file` and has exiftool add `tags` to it.
bool TestWebpEdit::writeWithMetadata(const QString& file, const QByteArray& webp,
                                     const QStringList& tags)
{
    return writeBytes(file, webp) &&
           (tags.isEmpty() ||
            runExiftool(QStringList{"-q", "-overwrite_original"} + tags + QStringList{file}));
}

void TestWebpEdit::lossyPhotoKeepsItsCostAndItsChunks_data()
{
    QTest::addColumn<QString>("transform");
    QTest::newRow("rotateRight") << "rotateRight";
    QTest::newRow("rotateLeft") << "rotateLeft";
    QTest::newRow("flipVertical") << "flipVertical";
    QTest::newRow("crop") << "crop";
}

void TestWebpEdit::lossyPhotoKeepsItsCostAndItsChunks()
{
    QFETCH(QString, transform);
    // Stored sideways, as a camera stores a portrait, with an ICC profile, EXIF, XMP that
    // repeats the orientation, and a chunk of another program's between the picture and the
    // metadata.
    const QString file = path("harbour.webp");
    const QString icc = path("profile.icc");
    QVERIFY(writeBytes(icc, QColorSpace(QColorSpace::DisplayP3).iccProfile()));
    QVERIFY(writeWithMetadata(file, lossyWebp(photoLike(QSize(384, 256)), 75),
                              {"-ICC_Profile<=" + icc, "-Orientation#=6", "-Make=Orvanta",
                               "-Model=Test Camera", "-DateTimeOriginal=2024:05:01 10:11:12",
                               "-ExifImageWidth=384", "-ExifImageHeight=256", "-GPSLatitude=51.5",
                               "-GPSLatitudeRef=N", "-XMP-dc:Title=Harbour",
                               "-XMP-dc:Subject=boats", "-XMP-tiff:Orientation#=6"}));
    const Chunk foreign{"ORVt", QByteArray("odd5b", 5)};
    QVERIFY(writeBytes(file, withChunkAfter(readAll(file), "VP8 ", foreign)));
    const QByteArray before = readAll(file);
    QCOMPARE(fourccsOf(before), QByteArrayList({"VP8X", "ICCP", "VP8 ", "ORVt", "EXIF", "XMP "}));
    const QVariantMap tagsBefore = tagsOf(file);
    QCOMPARE(tagsBefore.value("IFD0:Orientation").toInt(), 6);
    const auto upright = PhotoEditor::readUpright(file);
    QVERIFY(upright);
    QCOMPARE(upright->size(), QSize(256, 384));
    const auto expected = ImageTransformer::applyTransform(*upright, transformNamed(transform));
    QVERIFY(expected);

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QVERIFY2(log.contains("✅ 图片变换保存成功: harbour.webp"), qPrintable(log.lines().join('\n')));
    QVERIFY2(!log.containsPrefix("⚠️"), qPrintable(log.lines().join('\n')));
    const QByteArray after = readAll(file);

    // The picture: upright, what the edit made of it, and coded as it was coded.
    const QImage stored = readStored(file);
    QCOMPARE(stored.size(), expected->size());
    QVERIFY2(psnr(*expected, stored) > 34, qPrintable(QString::number(psnr(*expected, stored))));
    const double cost =
        bytesPerPixel(after, stored.size()) / bytesPerPixel(before, QSize(384, 256));
    QVERIFY2(cost <= 1.10 && cost >= 0.8,
             qPrintable(QStringLiteral("%1 of the source's bytes a pixel").arg(cost)));

    QCOMPARE(fourccsOf(after), fourccsOf(before));
    // The extended header follows the new picture and keeps its flags.
    const QByteArray header = chunkData(after, "VP8X");
    QCOMPARE(header.left(4), chunkData(before, "VP8X").left(4));
    QCOMPARE(canvasOf(header), expected->size());

    // Chunks carried byte for byte, but for the orientation where the XMP repeats it.
    QCOMPARE(chunkData(after, "ICCP"), chunkData(before, "ICCP"));
    QCOMPARE(chunkData(after, "ORVt"), foreign.data);
    const QByteArray turnedXmp = "<tiff:Orientation>6</tiff:Orientation>";
    QVERIFY(chunkData(before, "XMP ").contains(turnedXmp));
    QCOMPARE(
        chunkData(after, "XMP "),
        chunkData(before, "XMP ").replace(turnedXmp, "<tiff:Orientation>1</tiff:Orientation>"));

    // The EXIF block is the same block with the orientation and the pixel size changed where
    // they stand: a byte for the one, at most four each for the others.
    const QByteArray exifBefore = chunkData(before, "EXIF");
    const QByteArray exifAfter = chunkData(after, "EXIF");
    QCOMPARE(exifAfter.size(), exifBefore.size());
    QVERIFY2(differingBytes(exifBefore, exifAfter) <= 9,
             qPrintable(QString::number(differingBytes(exifBefore, exifAfter))));
    QVariantMap tagsExpected = tagsBefore;
    tagsExpected["IFD0:Orientation"] = qlonglong(1);
    tagsExpected["XMP-tiff:Orientation"] = qlonglong(1);
    tagsExpected["ExifIFD:ExifImageWidth"] = qlonglong(expected->width());
    tagsExpected["ExifIFD:ExifImageHeight"] = qlonglong(expected->height());
    QCOMPARE(tagsOf(file), tagsExpected);
}

void TestWebpEdit::exifThumbnailIsTurnedWithThePicture()
{
    // The thumbnail shows the picture as it is now, upright: wide after a quarter turn of a
    // tall photo, and with the photo's top left corner where it now is.
    const QString file = path("thumbnail.webp");
    const QString thumbnail = path("thumb.jpg");
    QImage tall(96, 128, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x)
            tall.setPixelColor(x, y, Qt::red);
    QVERIFY(tall.scaled(60, 80).save(thumbnail, "jpeg", 95));
    QVERIFY(writeWithMetadata(file, lossyWebp(tall, 75),
                              {"-Make=Orvanta", "-ThumbnailImage<=" + thumbnail}));
    QCOMPARE(QImage::fromData(binaryTag(tagsOf(file), "IFD1:ThumbnailImage")).size(),
             QSize(60, 80));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    const QVariantMap tags = tagsOf(file);
    QCOMPARE(tags.value("IFD0:Make").toString(), QString("Orvanta"));
    const QImage turned = QImage::fromData(binaryTag(tags, "IFD1:ThumbnailImage"), "jpeg");
    QCOMPARE(turned.size(), QSize(80, 60));
    // Red went from the top left to the top right.
    QVERIFY(qRed(turned.pixel(turned.width() - 3, 2)) > 200);
    QVERIFY(qBlue(turned.pixel(2, 2)) > 200);
}

void TestWebpEdit::metadataOfOtherWritersIsChangedWhereItStands()
{
    // Some writers put a JPEG's "Exif\0\0" before the EXIF block, and XMP written by other
    // programs holds its properties as attributes, with the orientation among them.
    const QString made = path("made.webp");
    QVERIFY(writeWithMetadata(made, lossyWebp(photoLike(QSize(64, 48)), 75),
                              {"-Orientation#=8", "-Make=Orvanta"}));
    const QByteArray exif = QByteArray("Exif\0\0", 6) + chunkData(readAll(made), "EXIF");
    const QByteArray xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description tiff:Orientation=\"8\" tiff:ImageWidth=\"64\" "
                           "tiff:ImageLength=\"48\" exif:PixelXDimension=\"64\" "
                           "exif:PixelYDimension=\"48\" xmp:Rating=\"4\" "
                           "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
                           "xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                           "xmlns:xmp='http://ns.adobe.com/xap/1.0/'/></rdf:RDF></x:xmpmeta>";
    QByteArray header(10, '\0');
    header[0] = 0x0C; // EXIF and XMP
    header[4] = 63;
    header[7] = 47;
    const QString file = path("other.webp");
    QVERIFY(writeBytes(file, fileOf({{"VP8X", header},
                                     {"VP8 ", chunkData(readAll(made), "VP8 ")},
                                     {"EXIF", exif},
                                     {"XMP ", xmp}})));
    // Stored 64 x 48, turned upright to 48 x 64 by orientation 8; its left half is kept.
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))),
             PhotoEditor::Outcome::written);
    const QByteArray after = readAll(file);
    QCOMPARE(canvasOf(chunkData(after, "VP8X")), QSize(24, 64));
    const QByteArray exifAfter = chunkData(after, "EXIF");
    QVERIFY(exifAfter.startsWith(QByteArray("Exif\0\0", 6)));
    QCOMPARE(exifAfter.size(), exif.size());
    QCOMPARE(differingBytes(exifAfter, exif), 1);
    QCOMPARE(tagsOf(file).value("IFD0:Orientation").toInt(), 1);
    QByteArray xmpAfter = xmp;
    xmpAfter.replace("tiff:Orientation=\"8\"", "tiff:Orientation=\"1\"")
        .replace("tiff:ImageWidth=\"64\"", "tiff:ImageWidth=\"24\"")
        .replace("tiff:ImageLength=\"48\"", "tiff:ImageLength=\"64\"")
        .replace("exif:PixelXDimension=\"64\"", "exif:PixelXDimension=\"24\"")
        .replace("exif:PixelYDimension=\"48\"", "exif:PixelYDimension=\"64\"");
    QCOMPARE(chunkData(after, "XMP "), xmpAfter);
}

void TestWebpEdit::losslessPictureStaysExact_data()
{
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("transform");
    QTest::newRow("opaque, simple file, rotateLeft") << false << false << "rotateLeft";
    QTest::newRow("alpha, simple file, flipHorizontal") << true << false << "flipHorizontal";
    QTest::newRow("alpha, with XMP, rotateRight") << true << true << "rotateRight";
    QTest::newRow("alpha, with XMP, crop") << true << true << "crop";
}

void TestWebpEdit::losslessPictureStaysExact()
{
    QFETCH(bool, alpha);
    QFETCH(bool, extended);
    QFETCH(QString, transform);
    // Half transparent, some of it wholly, with colours under the transparent pixels that
    // a careless encoder would clear.
    QImage picture = photoLike(QSize(96, 64), 11).convertToFormat(QImage::Format_ARGB32);
    if (alpha)
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                picture.setPixel(
                    x, y, qRgba(qRed(p), qGreen(p), qBlue(p), x < 32 ? 0 : (x * 5 + y) & 0xFF));
            }
    const QString file = path("drawing.webp");
    QVERIFY(writeWithMetadata(file, losslessWebp(picture),
                              extended ? QStringList{"-XMP-dc:Title=Drawing"} : QStringList{}));
    // exiftool leaves the alpha flag out of the header it adds, which hides the alpha from
    // readers; libwebp's own muxer sets it.
    if (extended && alpha)
        QVERIFY(writeBytes(file, withAlphaFlag(readAll(file))));
    const QByteArray before = readAll(file);
    QCOMPARE(readStored(file).convertToFormat(QImage::Format_ARGB32), picture);
    const auto expected =
        ImageTransformer::applyTransform(readStored(file), transformNamed(transform));
    QVERIFY(expected);

    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    const QByteArray after = readAll(file);
    QCOMPARE(fourccsOf(after), fourccsOf(before));
    QVERIFY(fourccsOf(after).contains("VP8L"));
    QCOMPARE(readStored(file).convertToFormat(QImage::Format_ARGB32),
             expected->convertToFormat(QImage::Format_ARGB32));
    if (extended) {
        QCOMPARE(canvasOf(chunkData(after, "VP8X")), expected->size());
        QCOMPARE(chunkData(after, "VP8X").at(0), chunkData(before, "VP8X").at(0));
        QVERIFY(quint8(chunkData(after, "VP8X").at(0)) & kAlphaFlag);
        QCOMPARE(chunkData(after, "XMP "), chunkData(before, "XMP "));
    }
}

void TestWebpEdit::lossyAlphaKeepsItsCoding_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<QString>("transform");
    QTest::newRow("alpha coded losslessly, rotateRight") << 1 << "rotateRight";
    QTest::newRow("alpha coded losslessly, crop") << 1 << "crop";
    QTest::newRow("alpha stored raw, flipHorizontal") << 0 << "flipHorizontal";
}

void TestWebpEdit::lossyAlphaKeepsItsCoding()
{
    QFETCH(int, compression);
    QFETCH(QString, transform);
    // A cut-out photo: a ring of soft edges around a hole.
    QImage picture = photoLike(QSize(192, 128), 3).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const double r = std::hypot(x - 96.0, y - 64.0);
            const int a = r < 20 ? 0 : r < 40 ? int((r - 20) * 12.75) : 255;
            const QRgb p = picture.pixel(x, y);
            picture.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), a));
        }
    const QString file = path("cutout.webp");
    QVERIFY(writeBytes(file, lossyWebp(picture, 75, compression)));
    const QByteArray before = readAll(file);
    QCOMPARE(fourccsOf(before), QByteArrayList({"VP8X", "ALPH", "VP8 "}));
    const QImage stored = readStored(file);
    const auto expected = ImageTransformer::applyTransform(stored, transformNamed(transform));
    QVERIFY(expected);

    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    const QByteArray after = readAll(file);
    QCOMPARE(fourccsOf(after), fourccsOf(before));
    QVERIFY(quint8(chunkData(after, "VP8X").at(0)) & kAlphaFlag);
    QCOMPARE(canvasOf(chunkData(after, "VP8X")), expected->size());
    // The ALPH header's two lowest bits say how the alpha is compressed.
    QCOMPARE(chunkData(after, "ALPH").at(0) & 0x03, compression);
    // Every alpha value as it was.
    const QImage shown = readStored(file).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), expected->size());
    QCOMPARE(shown.convertToFormat(QImage::Format_Alpha8),
             expected->convertToFormat(QImage::Format_Alpha8));
    const double cost = bytesPerPixel(after, shown.size()) / bytesPerPixel(before, stored.size());
    QVERIFY2(cost <= 1.10,
             qPrintable(QStringLiteral("%1 of the source's bytes a pixel").arg(cost)));
}

void TestWebpEdit::animationIsRefused()
{
    // Two frames of a lossless animation; only the first would come back.
    const QImage red = [] {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }();
    QImage blue = red;
    blue.fill(Qt::blue);
    const auto frame = [](const QImage& image) {
        QByteArray header(16, '\0');
        header[6] = char(image.width() - 1);
        header[9] = char(image.height() - 1);
        header[12] = 100; // milliseconds
        const Chunk vp8l{"VP8L", chunkData(losslessWebp(image), "VP8L")};
        return Chunk{"ANMF", fileOf({vp8l}).mid(12).prepend(header)};
    };
    QByteArray vp8x(10, '\0');
    vp8x[0] = char(0x02 | kAlphaFlag);
    vp8x[4] = 15;
    vp8x[7] = 15;
    const QByteArray animation =
        fileOf({{"VP8X", vp8x}, {"ANIM", QByteArray(6, '\0')}, frame(red), frame(blue)});
    const QString file = path("moving.webp");
    QVERIFY(writeBytes(file, animation));
    QCOMPARE(QImageReader(file).imageCount(), 2);

    for (const ImageTransform& edit :
         {ImageTransform::rotateRight(), ImageTransform::crop(QRectF(0, 0, 0.5, 1))}) {
        LogCapture log;
        const PhotoEditor::EditResult result = PhotoEditor::transformFile(file, edit);
        QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::severalPictures);
        QCOMPARE(readAll(file), animation);
    }
}

QTEST_GUILESS_MAIN(TestWebpEdit)
#include "tst_webpedit.moc"

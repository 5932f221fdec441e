// A JPEG edit changes the picture and what describes it, and carries every other byte: each
// APPn and COM segment of a camera file (extended XMP, APP3, APP11, APP12, APP13, APP14,
// APP15, FPXR, two comments) comes through byte for byte and in its order after a turn on
// the block grid, a turn off it and a crop; the EXIF block is patched where it stands, so a
// maker note whose values lie at offsets counted from the EXIF header reads tag for tag; its
// thumbnail shows the edited picture; pictures the XMP holds (a depth map, a portrait's
// original) are turned and cut with the photo, and the extended packet names its new
// digest. exiftool, a reader apart from the program, reads the result without a new warning.

#include "EditFixtures.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "TransformFixtures.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace EditFixtures;

namespace {

QByteArray u16(quint32 value)
{
    return QByteArray(1, char(value & 0xFF)) + char((value >> 8) & 0xFF);
}

QByteArray u32(quint32 value)
{
    return u16(value & 0xFFFF) + u16(value >> 16);
}

QByteArray be32(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
    return out;
}

QByteArray segment(uchar marker, const QByteArray& body)
{
    const quint32 length = quint32(body.size() + 2);
    return QByteArray("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + body;
}

// One segment of a header as another reader sees it.
struct Found {
    uchar marker = 0;
    QByteArray body;
    bool operator==(const Found&) const = default;
};

// The segments from SOI up to the first scan.
QList<Found> headerOf(const QByteArray& jpeg)
{
    QList<Found> found;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        if (marker == 0xDA)
            break;
        const qsizetype length = qsizetype(uchar(jpeg[pos + 2])) << 8 | uchar(jpeg[pos + 3]);
        found.append({marker, jpeg.mid(pos + 4, length - 2)});
        pos += 2 + length;
    }
    return found;
}

bool describes(uchar marker)
{
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

QList<Found> describing(const QByteArray& jpeg)
{
    QList<Found> found;
    for (const Found& f : headerOf(jpeg))
        if (describes(f.marker))
            found << f;
    return found;
}

bool isExif(const Found& f)
{
    return f.marker == 0xE1 && f.body.startsWith(QByteArray("Exif\0\0", 6));
}

bool isMainXmp(const Found& f)
{
    return f.marker == 0xE1 && f.body.startsWith(QByteArray("http://ns.adobe.com/xap/1.0/\0", 29));
}

bool isExtendedXmp(const Found& f)
{
    return f.marker == 0xE1 && f.body.startsWith("http://ns.adobe.com/xmp/extension/");
}

// `coded` with its APPn and COM segments replaced by `segments`.
QByteArray withOwnSegments(const QByteArray& coded, const QByteArray& segments)
{
    QByteArray out = coded.first(2) + segments;
    for (const Found& f : headerOf(coded))
        if (!describes(f.marker))
            out += segment(f.marker, f.body);
    return out + coded.sliced(coded.indexOf("\xFF\xDA"));
}

QByteArray encodeJpeg(const QImage& image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QImage decode(const QByteArray& bytes)
{
    QImage image = QImage::fromData(bytes);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// A camera's EXIF block: Make "Canon", the orientation, the picture's size in the EXIF IFD,
// a maker note whose values lie at offsets counted from the TIFF header as Canon's do, and
// an IFD1 thumbnail at its end. `makerNote` is where the maker note lies in the block; a
// model name `modelLength` long fills the block as far as a test needs.
QByteArray cameraExif(quint16 orientation, QSize size, const QByteArray& thumbnail,
                      std::pair<qsizetype, qsizetype>* makerNote, qsizetype modelLength = 0)
{
    const auto entry = [](quint16 tag, quint16 type, quint32 count, const QByteArray& value) {
        return u16(tag) + u16(type) + u32(count) + value.leftJustified(4, '\0', true);
    };
    const QByteArray make("Canon\0", 6);
    const QByteArray model = QByteArray("Canon EOS 5D Orvanta").leftJustified(modelLength) + '\0';
    const QByteArray filler(model.size() % 2, '\0'); // the next directory is word aligned
    const quint32 ifd0 = 8, ifd0Size = 2 + 4 * 12 + 4;
    const quint32 makeAt = ifd0 + ifd0Size, modelAt = makeAt + quint32(make.size());
    const quint32 exifIfd = modelAt + quint32(model.size() + filler.size());
    const quint32 exifIfdSize = 2 + 4 * 12 + 4;
    const quint32 noteAt = exifIfd + exifIfdSize;
    const quint32 noteIfdSize = 2 + 5 * 12 + 4;
    // CameraSettings begins with its own length in bytes.
    const QByteArray settings =
        u16(16) + u16(2) + u16(0) + u16(4) + u16(1) + u16(0) + u16(0) + u16(3);
    const QByteArray imageType("Canon EOS 5D Orvanta JPEG\0", 26);
    const QByteArray firmware("Firmware Version 1.1.1\0", 24);
    const QByteArray owner = QByteArray("Orvanta Tester").leftJustified(32, '\0');
    const quint32 settingsAt = noteAt + noteIfdSize;
    const quint32 imageTypeAt = settingsAt + quint32(settings.size());
    const quint32 firmwareAt = imageTypeAt + quint32(imageType.size());
    const quint32 ownerAt = firmwareAt + quint32(firmware.size());
    const quint32 noteEnd = ownerAt + quint32(owner.size());
    const quint32 ifd1 = noteEnd;
    const quint32 thumbnailAt = ifd1 + 2 + 3 * 12 + 4;

    QByteArray tiff = QByteArray("II*\0", 4) + u32(ifd0);
    tiff += u16(4) + entry(0x010F, 2, quint32(make.size()), u32(makeAt)) +
            entry(0x0110, 2, quint32(model.size()), u32(modelAt)) +
            entry(0x0112, 3, 1, u16(orientation)) + entry(0x8769, 4, 1, u32(exifIfd)) + u32(ifd1);
    tiff += make + model + filler;
    tiff += u16(4) + entry(0x9000, 7, 4, "0231") + entry(0x927C, 7, noteEnd - noteAt, u32(noteAt)) +
            entry(0xA002, 4, 1, u32(quint32(size.width()))) +
            entry(0xA003, 4, 1, u32(quint32(size.height()))) + u32(0);
    tiff += u16(5) + entry(0x0001, 3, quint32(settings.size() / 2), u32(settingsAt)) +
            entry(0x0006, 2, quint32(imageType.size()), u32(imageTypeAt)) +
            entry(0x0007, 2, quint32(firmware.size()), u32(firmwareAt)) +
            entry(0x0009, 2, quint32(owner.size()), u32(ownerAt)) +
            entry(0x000C, 4, 1, u32(0x12345678)) + u32(0);
    tiff += settings + imageType + firmware + owner;
    tiff += u16(3) + entry(0x0103, 3, 1, u16(6)) + entry(0x0201, 4, 1, u32(thumbnailAt)) +
            entry(0x0202, 4, 1, u32(quint32(thumbnail.size()))) + u32(0);
    tiff += thumbnail;
    *makerNote = {noteAt, noteEnd - noteAt};
    return tiff;
}

// An XMP packet, as phones write theirs: one description with attributes.
QByteArray xmpPacket(const QByteArray& attributes, const QByteArray& namespaces)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\"\n " +
           namespaces + "\n " + attributes + "/>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

const QByteArray kNamespaces = "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\"\n"
                               " xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\"\n"
                               " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"\n"
                               " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                               " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
                               " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// The extended packet in the chunks its readers put together: each names the packet's
// digest, its full length and its own offset.
QByteArray extendedXmp(const QByteArray& packet, QByteArray* guid)
{
    *guid = QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper();
    QByteArray out;
    for (qsizetype offset = 0; offset < packet.size(); offset += 60000) {
        const QByteArray chunk = packet.mid(offset, 60000);
        out += segment(0xE1, QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + *guid +
                                 be32(quint32(packet.size())) + be32(quint32(offset)) + chunk);
    }
    return out;
}

// The extended packet of a file, put together from its chunks in their order.
QByteArray extendedPacketOf(const QByteArray& jpeg, QByteArray* guid)
{
    QByteArray packet;
    for (const Found& f : headerOf(jpeg)) {
        if (!isExtendedXmp(f))
            continue;
        *guid = f.body.mid(35, 32);
        packet += f.body.mid(35 + 32 + 8);
    }
    return packet;
}

// `image` with seeded noise over it, so that its JPEG is large and its quadrants stay.
QImage noisy(const QImage& image, int amplitude)
{
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(53);
    for (int y = 0; y < out.height(); ++y) {
        auto* p = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int d = int(random.bounded(2 * amplitude + 1)) - amplitude;
            p[x] = qRgb(qBound(0, qRed(p[x]) + d, 255), qBound(0, qGreen(p[x]) + d, 255),
                        qBound(0, qBlue(p[x]) + d, 255));
        }
    }
    return out;
}

class Exiftool {
public:
    Exiftool() : m_path(QStandardPaths::findExecutable(QStringLiteral("exiftool"))) {}
    bool found() const { return !m_path.isEmpty(); }
    QByteArray run(const QStringList& arguments) const
    {
        QProcess process;
        process.start(m_path, arguments);
        process.waitForFinished(60000);
        return process.readAllStandardOutput();
    }
    // What the validation of every tag and the reading warn of, one line each (without the
    // count of them).
    QSet<QByteArray> warnings(const QString& file) const
    {
        QSet<QByteArray> warnings;
        const QRegularExpression count(QStringLiteral("^(OK|\\d+ Warnings?( \\(.*\\))?)$"));
        for (const QByteArray& line :
             run({"-a", "-s", "-s", "-s", "-validate", "-warning", "-error", file}).split('\n'))
            if (!count.match(QString::fromUtf8(line.trimmed())).hasMatch())
                warnings << line.trimmed();
        return warnings;
    }

private:
    QString m_path;
};

QByteArray joined(const QSet<QByteArray>& lines)
{
    return QList<QByteArray>(lines.begin(), lines.end()).join('\n');
}

const QString kLongText =
    QStringLiteral("A long note that only the extended packet can hold. ").repeated(1600);

} // namespace

class TestJpegSegments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesEverySegment_data();
    void carriesEverySegment();
    void editsPicturesInXmp_data();
    void editsPicturesInXmp();
    void refusesPicturesInXmpItCannotRead();
    void thumbnailThatNoLongerFitsIsRemoved();
    void oddSegmentsComeThroughAsTheyStand_data();
    void oddSegmentsComeThroughAsTheyStand();
    void adobeSegmentSaysWhatTheCodingNeeds();

private:
    Exiftool m_exiftool;
};

void TestJpegSegments::initTestCase()
{
    if (!m_exiftool.found())
        QSKIP("exiftool is not installed (libimage-exiftool-perl)");
}

void TestJpegSegments::carriesEverySegment_data()
{
    QTest::addColumn<QSize>("upright");
    QTest::addColumn<quint16>("orientation");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<bool>("jfif");
    QTest::newRow("rotate on the block grid")
        << QSize(160, 128) << quint16(1) << "rotateRight" << false;
    QTest::newRow("rotate off the block grid")
        << QSize(166, 118) << quint16(1) << "rotateLeft" << false;
    QTest::newRow("crop") << QSize(160, 128) << quint16(1) << "crop" << false;
    QTest::newRow("rotate, shown turned")
        << QSize(128, 160) << quint16(6) << "rotateRight" << false;
    QTest::newRow("crop, shown turned, with a JFIF segment")
        << QSize(118, 166) << quint16(6) << "crop" << true;
}

void TestJpegSegments::carriesEverySegment()
{
    QFETCH(QSize, upright);
    QFETCH(quint16, orientation);
    QFETCH(QString, transform);
    QFETCH(bool, jfif);
    QTemporaryDir dir;
    const QString file = dir.filePath("camera.jpg");
    const QImage shown = quadrantImage(upright);
    const QImage stored = storedForOrientation(shown, orientation);
    const QByteArray coded = JpegFixtures::encode(stored, {});
    const QSize thumbnailSize = stored.size().scaled(48, 48, Qt::KeepAspectRatio);
    std::pair<qsizetype, qsizetype> note;
    const QByteArray exif = cameraExif(
        orientation, stored.size(),
        encodeJpeg(stored.scaled(thumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
        &note);
    QByteArray segments;
    if (jfif)
        segments += segment(0xE0, QByteArray("JFIF\0\x01\x02\x01\0\x48\0\x48\0\0", 14));
    segments += segment(0xE1, QByteArray("Exif\0\0", 6) + exif);
    segments += segment(0xE2, QByteArray("FPXR\0\0\x01\x02\x03\x04", 10));
    segments += segment(0xE3, QByteArray("META\0\0II*\0\x08\0\0\0\0\0", 16));
    segments += segment(0xEB, QByteArray("JP\0\x01\0\0\0\x01\0\0\0\x10jumbOrvanta!", 24));
    segments += segment(0xEC, QByteArray("Ducky\0\x01\0\x04\0\0\0\x5a\0\0", 15));
    segments += segment(0xEE, QByteArray("Adobe\0\x64\0\0\0\0\x01", 12));
    segments += segment(0xEF, QByteArray("vendor data nobody here knows"));
    segments += segment(0xFE, "a first comment");
    segments += segment(0xFE, "and a second one");
    QVERIFY(writeBytes(file, withOwnSegments(coded, segments)));
    // The XMP (too long for one segment) and the IPTC block with its digest, as exiftool
    // writes them.
    const QString text = dir.filePath("note.txt");
    QVERIFY(writeBytes(text, kLongText.toUtf8()));
    m_exiftool.run({"-q", "-overwrite_original", "-XMP-dc:Description<=" + text,
                    QStringLiteral("-XMP-tiff:Orientation#=%1").arg(orientation),
                    QStringLiteral("-XMP-tiff:ImageWidth=%1").arg(stored.width()),
                    QStringLiteral("-XMP-tiff:ImageHeight=%1").arg(stored.height()),
                    QStringLiteral("-XMP-exif:ExifImageWidth=%1").arg(stored.width()),
                    QStringLiteral("-XMP-exif:ExifImageHeight=%1").arg(stored.height()),
                    "-XMP-dc:Title=Orvanta", "-IPTC:Keywords=orvanta", "-IPTC:City=Tianjin", file});
    const QByteArray before = readAll(file);
    const QList<Found> carriedBefore = describing(before);
    QList<uchar> markers;
    for (const Found& f : carriedBefore)
        markers << f.marker;
    for (uchar wanted : {0xE1, 0xE2, 0xE3, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFE})
        QVERIFY2(markers.contains(wanted), "the fixture holds every kind of segment");
    QVERIFY2(std::count_if(carriedBefore.begin(), carriedBefore.end(), isExtendedXmp) >= 2,
             "the fixture's extended packet takes several chunks");
    QCOMPARE(markers.count(0xE0), jfif ? 1 : 0);
    const QSet<QByteArray> warningsBefore = m_exiftool.warnings(file);
    const QByteArray notesBefore = m_exiftool.run({"-a", "-s", "-G1", "-MakerNotes:all", file});
    QVERIFY2(notesBefore.contains("OwnerName") && notesBefore.contains("FirmwareVersion"),
             notesBefore.constData());

    LogCapture log;
    const ImageTransform edit = transformNamed(transform);
    QCOMPARE(PhotoEditor::transformFile(file, edit), PhotoEditor::Outcome::written);
    QCOMPARE(log.lines().filter(QStringLiteral("⚠️")), QStringList());
    const QByteArray after = readAll(file);
    const QImage expected = *ImageTransformer::applyTransform(shown, edit);
    const QImage picture = decode(after);
    QCOMPARE(picture.size(), expected.size());
    QCOMPARE(quadrantCode(picture), quadrantCode(expected));

    // Every segment but the EXIF block and the main XMP packet byte for byte, in its order;
    // none added.
    const QList<Found> carriedAfter = describing(after);
    QCOMPARE(carriedAfter.size(), carriedBefore.size());
    for (qsizetype i = 0; i < carriedBefore.size(); ++i) {
        const Found& was = carriedBefore[i];
        const Found& is = carriedAfter[i];
        QCOMPARE(is.marker, was.marker);
        if (isExif(was)) {
            QVERIFY(isExif(is));
            // The maker note stands where it stood, byte for byte.
            QCOMPARE(is.body.mid(6 + note.first, note.second),
                     was.body.mid(6 + note.first, note.second));
        } else if (isMainXmp(was)) {
            QVERIFY(isMainXmp(is));
        } else {
            QVERIFY2(
                is.body == was.body,
                qPrintable(
                    QStringLiteral("segment %1 (APP%2) changed").arg(i).arg(was.marker - 0xE0)));
        }
    }

    // Another reader finds the extended packet whole, the maker note tag for tag and nothing
    // new to warn of.
    QCOMPARE(QString::fromUtf8(m_exiftool.run({"-b", "-XMP-dc:Description", file})), kLongText);
    QCOMPARE(m_exiftool.run({"-a", "-s", "-G1", "-MakerNotes:all", file}), notesBefore);
    const QSet<QByteArray> newWarnings = m_exiftool.warnings(file) - warningsBefore;
    QVERIFY2(newWarnings.isEmpty(), joined(newWarnings).constData());
    const QString width = QString::number(expected.width());
    const QString height = QString::number(expected.height());
    QCOMPARE(QString::fromUtf8(m_exiftool.run({"-s3", "-n", "-IFD0:Orientation",
                                               "-XMP-tiff:Orientation", "-ExifIFD:ExifImageWidth",
                                               "-ExifIFD:ExifImageHeight", "-XMP-tiff:ImageWidth",
                                               "-XMP-tiff:ImageHeight", "-XMP-exif:ExifImageWidth",
                                               "-XMP-exif:ExifImageHeight", "-XMP-dc:Title", file}))
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"1", "1", width, height, width, height, width, height, "Orvanta"}));

    // The thumbnail shows the edited picture, upright, at the old one's size along its
    // longer side.
    const QImage thumbnail = decode(m_exiftool.run({"-b", "-ThumbnailImage", file}));
    QCOMPARE(thumbnail.size(), expected.size().scaled(48, 48, Qt::KeepAspectRatio));
    QCOMPARE(quadrantCode(thumbnail), quadrantCode(expected));
}

void TestJpegSegments::editsPicturesInXmp_data()
{
    QTest::addColumn<QSize>("upright");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<bool>("extended");
    for (const bool extended : {true, false}) {
        const char* where = extended ? "in the extended packet" : "in the main packet";
        QTest::addRow("%s, rotate on the block grid", where)
            << QSize(160, 128) << "rotateRight" << extended;
        QTest::addRow("%s, rotate off the block grid", where)
            << QSize(166, 118) << "rotateLeft" << extended;
        QTest::addRow("%s, flip", where) << QSize(160, 128) << "flipVertical" << extended;
        QTest::addRow("%s, crop", where) << QSize(160, 128) << "crop" << extended;
    }
}

void TestJpegSegments::editsPicturesInXmp()
{
    // A portrait photo as a phone writes it: a depth map of half the size (JPEG, or 16-bit
    // PNG), its confidence map and the original before the background was blurred.
    QFETCH(QSize, upright);
    QFETCH(QString, transform);
    QFETCH(bool, extended);
    QTemporaryDir dir;
    const QString file = dir.filePath("portrait.jpg");
    const QImage photo = quadrantImage(upright);
    const QSize depthSize = upright / 2;
    JpegFixtures::Coding grey;
    grey.colour = JpegFixtures::Colour::Grey;
    QByteArray depth = JpegFixtures::encode(brightnessImage(depthSize), grey);
    QByteArray confidence;
    {
        QBuffer buffer(&confidence);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png")
            .write(brightnessImage(depthSize).convertToFormat(QImage::Format_Grayscale16));
    }
    const QByteArray original = encodeJpeg(noisy(photo, 40), 95);
    const QByteArray pictures = "GDepth:Data=\"" + depth.toBase64() + "\" GDepth:Confidence=\"" +
                                confidence.toBase64() + "\"" +
                                (extended ? " GImage:Data=\"" + original.toBase64() + "\"" : "");
    const QByteArray common =
        "GDepth:Format=\"RangeInverse\" GDepth:Near=\"0.5\" GDepth:Far=\"9\" "
        "GDepth:Mime=\"image/jpeg\" GDepth:ConfidenceMime=\"image/png\" GImage:Mime=\"image/jpeg\" "
        "GDepth:ImageWidth=\"" +
        QByteArray::number(upright.width()) + "\" GDepth:ImageHeight=\"" +
        QByteArray::number(upright.height()) + "\" tiff:Orientation=\"1\" exif:PixelXDimension=\"" +
        QByteArray::number(upright.width()) + "\" exif:PixelYDimension=\"" +
        QByteArray::number(upright.height()) + "\"";
    QByteArray segments = segment(
        0xE1, QByteArray("Exif\0\0", 6) + [&] {
            std::pair<qsizetype, qsizetype> note;
            return cameraExif(1, upright, encodeJpeg(photo.scaled(upright / 4)), &note);
        }());
    if (extended) {
        QByteArray guid;
        const QByteArray extension = extendedXmp(
            xmpPacket(pictures + " dc:description=\"" + kLongText.toUtf8() + "\"", kNamespaces),
            &guid);
        segments += segment(
            0xE1, "http://ns.adobe.com/xap/1.0/" + QByteArray(1, '\0') +
                      xmpPacket(common + " xmpNote:HasExtendedXMP=\"" + guid + "\"", kNamespaces));
        segments += extension;
    } else {
        segments += segment(0xE1, "http://ns.adobe.com/xap/1.0/" + QByteArray(1, '\0') +
                                      xmpPacket(common + " " + pictures, kNamespaces));
    }
    segments += segment(0xFE, "after the XMP");
    QVERIFY(writeBytes(file, withOwnSegments(JpegFixtures::encode(photo, {}), segments)));
    const QSet<QByteArray> warningsBefore = m_exiftool.warnings(file);

    LogCapture log;
    const ImageTransform edit = transformNamed(transform);
    QCOMPARE(PhotoEditor::transformFile(file, edit), PhotoEditor::Outcome::written);
    QCOMPARE(log.lines().filter(QStringLiteral("⚠️")), QStringList());
    const QByteArray after = readAll(file);
    const QImage expected = *ImageTransformer::applyTransform(photo, edit);
    QCOMPARE(decode(after).size(), expected.size());

    // Each picture turned and cut with the photo, at its own scale and in its own format.
    const auto expectedAtScale = [&](const QImage& image) {
        return *ImageTransformer::applyTransform(image, edit);
    };
    const QImage newDepth = decode(m_exiftool.run({"-b", "-XMP-GDepth:DepthImage", file}));
    const QImage wantedDepth = expectedAtScale(brightnessImage(depthSize));
    QCOMPARE(newDepth.size(), wantedDepth.size());
    QCOMPARE(brightnessCode(newDepth), brightnessCode(wantedDepth));
    const QByteArray newConfidence = m_exiftool.run({"-b", "-XMP-GDepth:Confidence", file});
    QVERIFY(newConfidence.startsWith("\x89PNG"));
    const QImage confidenceImage = QImage::fromData(newConfidence, "png");
    QCOMPARE(confidenceImage.format(), QImage::Format_Grayscale16);
    QCOMPARE(confidenceImage.size(), wantedDepth.size());
    QCOMPARE(brightnessCode(confidenceImage.convertToFormat(QImage::Format_RGB32)),
             brightnessCode(wantedDepth));
    if (extended) {
        const QImage newOriginal = decode(m_exiftool.run({"-b", "-XMP-GImage:ImageData", file}));
        QCOMPARE(newOriginal.size(), expected.size());
        QCOMPARE(quadrantCode(newOriginal), quadrantCode(expected));
        // The extended packet names its new digest, and the main packet names it too.
        QByteArray guid;
        const QByteArray packet = extendedPacketOf(after, &guid);
        QCOMPARE(QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper(), guid);
        QCOMPARE(m_exiftool.run({"-s3", "-XMP-xmpNote:HasExtendedXMP", file}).trimmed(), guid);
        QCOMPARE(QString::fromUtf8(m_exiftool.run({"-b", "-XMP-dc:Description", file})), kLongText);
    }
    QCOMPARE(
        QString::fromUtf8(m_exiftool.run({"-s3", "-n", "-XMP-GDepth:ImageWidth",
                                          "-XMP-GDepth:ImageHeight", "-XMP-GDepth:Near", file}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        QStringList(
            {QString::number(expected.width()), QString::number(expected.height()), "0.5"}));
    const QSet<QByteArray> newWarnings = m_exiftool.warnings(file) - warningsBefore;
    QVERIFY2(newWarnings.isEmpty(), joined(newWarnings).constData());
    QCOMPARE(describing(after).last(), (Found{0xFE, "after the XMP"}));
}

void TestJpegSegments::refusesPicturesInXmpItCannotRead()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("portrait.jpg");
    const QByteArray packet = xmpPacket("GDepth:Mime=\"image/jpeg\" GDepth:Data=\"" +
                                            QByteArray("no picture at all").toBase64() + "\"",
                                        kNamespaces);
    const QByteArray content = withOwnSegments(
        JpegFixtures::encode(quadrantImage({64, 48}), {}),
        segment(0xE1, "http://ns.adobe.com/xap/1.0/" + QByteArray(1, '\0') + packet));
    for (const char* edit : {"rotateRight", "crop"}) {
        QVERIFY(writeBytes(file, content));
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(file, transformNamed(edit));
        QVERIFY2(result == PhotoEditor::Outcome::refused, edit);
        QCOMPARE(result.cause,
                 (FailureCause{FailureCause::Kind::indexedPictures,
                               "its XMP holds a picture (GDepth:Data) that Orvanta cannot read "
                               "to edit with it"}));
        QCOMPARE(
            log.lines(),
            QStringList({"❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: " + file}));
        QCOMPARE(readAll(file), content);
        QVERIFY(!QFile::exists(PhotoEditor::backupPath(file)));
    }
}

void TestJpegSegments::thumbnailThatNoLongerFitsIsRemoved()
{
    // The old thumbnail is flat and small; one of the new, detailed picture would take the
    // EXIF block past what its segment holds. It goes, with its directory, rather than
    // staying to show the picture as it was.
    QTemporaryDir dir;
    const QString file = dir.filePath("full.jpg");
    const QImage photo = noisy(quadrantImage({160, 128}), 60);
    QImage flat(48, 38, QImage::Format_RGB32);
    flat.fill(Qt::gray);
    const QByteArray oldThumbnail = encodeJpeg(flat, 95);
    std::pair<qsizetype, qsizetype> note;
    const qsizetype bare = cameraExif(1, photo.size(), oldThumbnail, &note).size();
    const qsizetype room = 200; // left in the segment, far less than a detailed thumbnail
    const QByteArray exif =
        cameraExif(1, photo.size(), oldThumbnail, &note, 0xFFFF - 2 - 6 - room - bare + 21);
    QVERIFY(exif.size() + 6 <= 0xFFFF - 2 && exif.size() + 6 > 0xFFFF - 2 - 2 * room);
    QVERIFY(writeBytes(file, withOwnSegments(JpegFixtures::encode(photo, {}),
                                             segment(0xE1, QByteArray("Exif\0\0", 6) + exif))));
    QVERIFY(!m_exiftool.run({"-b", "-ThumbnailImage", file}).isEmpty());
    const QSet<QByteArray> warningsBefore = m_exiftool.warnings(file);
    const QByteArray notesBefore = m_exiftool.run({"-a", "-s", "-G1", "-MakerNotes:all", file});

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QCOMPARE(log.lines(), QStringList({"✅ 图片变换保存成功: full.jpg"}));
    QVERIFY(m_exiftool.run({"-b", "-ThumbnailImage", file}).isEmpty());
    QCOMPARE(m_exiftool.run({"-a", "-s", "-IFD1:all", file}), QByteArray());
    QCOMPARE(m_exiftool.run({"-a", "-s", "-G1", "-MakerNotes:all", file}), notesBefore);
    const QSet<QByteArray> newWarnings = m_exiftool.warnings(file) - warningsBefore;
    QVERIFY2(newWarnings.isEmpty(), joined(newWarnings).constData());
    QCOMPARE(m_exiftool.run({"-s3", "-ExifIFD:ExifImageWidth", file}).trimmed(), "128");
}

void TestJpegSegments::oddSegmentsComeThroughAsTheyStand_data()
{
    // What readers pass over is no reason to refuse an edit, nor to drop a segment.
    QTest::addColumn<QByteArray>("segments");
    QTest::addColumn<QByteArray>("carried"); // as they should come through
    QTest::addColumn<bool>("warned");
    QByteArray guid;
    QByteArray chunks =
        extendedXmp(xmpPacket("GDepth:Data=\"" + encodeJpeg(quadrantImage({32, 24})).toBase64() +
                                  "\" dc:description=\"" + kLongText.toUtf8() + "\"",
                              kNamespaces),
                    &guid);
    chunks.truncate(chunks.lastIndexOf("\xFF\xE1"));
    const QByteArray incomplete =
        segment(0xE1, "http://ns.adobe.com/xap/1.0/" + QByteArray(1, '\0') +
                          xmpPacket("xmpNote:HasExtendedXMP=\"" + guid + "\"", kNamespaces)) +
        chunks;
    QTest::newRow("an extended packet with a chunk missing") << incomplete << incomplete << false;
    const QByteArray unreadable =
        segment(0xE1, QByteArray("Exif\0\0II*\0\x00\xFF\xFF\x7F junk", 19));
    QTest::newRow("an EXIF block that cannot be followed") << unreadable << unreadable << true;
    QTest::newRow("stray bytes between segments")
        << segment(0xFE, "one") + QByteArray("\x01\x02\x03", 3) + segment(0xEF, "two")
        << segment(0xFE, "one") + segment(0xEF, "two") << false;
}

void TestJpegSegments::oddSegmentsComeThroughAsTheyStand()
{
    QFETCH(QByteArray, segments);
    QFETCH(QByteArray, carried);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString file = dir.filePath("odd.jpg");
    const QByteArray coded = JpegFixtures::encode(quadrantImage({64, 48}), {});
    QVERIFY(writeBytes(file, withOwnSegments(coded, segments)));
    const QList<Found> expected = describing(withOwnSegments(coded, carried));
    for (const char* edit : {"rotateRight", "crop"}) {
        LogCapture log;
        QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)),
                 PhotoEditor::Outcome::written);
        QCOMPARE(log.lines().filter(QStringLiteral("⚠️ 无法保留图片元数据: ")).size(),
                 warned ? 1 : 0);
        QVERIFY(!decode(readAll(file)).isNull());
        QCOMPARE(describing(readAll(file)), expected);
    }
}

void TestJpegSegments::adobeSegmentSaysWhatTheCodingNeeds()
{
    // A four-component picture whose Adobe segment names the YCbCr transform, which four
    // components cannot have: libjpeg reads it as YCCK, and so the new file is coded. Its
    // Adobe segment then says YCCK; every other byte of it stays.
    QTemporaryDir dir;
    const QString file = dir.filePath("cmyk.jpg");
    JpegFixtures::Coding cmyk;
    cmyk.colour = JpegFixtures::Colour::Cmyk;
    QByteArray jpeg = JpegFixtures::encode(quadrantImage({64, 48}), cmyk);
    QByteArray adobe;
    for (const Found& f : describing(jpeg))
        if (f.marker == 0xEE)
            adobe = f.body;
    QCOMPARE(adobe.size(), 12);
    adobe[11] = 1;
    adobe[7] = '\x40'; // a flag no encoder here writes
    jpeg = withOwnSegments(jpeg, segment(0xEE, adobe) + segment(0xFE, "after"));
    for (const char* edit : {"rotateRight", "crop"}) {
        QVERIFY(writeBytes(file, jpeg));
        LogCapture log;
        QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)),
                 PhotoEditor::Outcome::written);
        QByteArray wanted = adobe;
        wanted[11] = 2;
        QCOMPARE(describing(readAll(file)),
                 QList<Found>({Found{0xEE, wanted}, Found{0xFE, "after"}}));
        QFile::remove(PhotoEditor::backupPath(file));
    }
}

QTEST_GUILESS_MAIN(TestJpegSegments)
#include "tst_jpegsegments.moc"

/*
 * Tests that orv::ContentSniffer decides a file's format from its first bytes rather than its
 * name, and that orv::ExifAccess follows that decision, refusing movies and HEIF for exiv2 while
 * reading HEIF EXIF through libheif. Further tests cover special files that must never be opened
 * and the PNG chunk checks, which flag files whose metadata would grow past maxPngMetadataBytes or
 * whose chunks overrun the data, and report the byte spans over that budget. The helpers build
 * inputs in memory, with HostileFiles and MediaFixtures supplying the rest; m_dir is one
 * QTemporaryDir kept for the whole run, so files made by one row remain for the next.
 */
#include "HostileFiles.h"
#include "MediaFixtures.h"
#include "platform/ContentSniffer.h"
#include "platform/ContentSnifferPng.h"
#include "platform/ExifAccess.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using orv::ContentFormat;
namespace Sniffer = orv::ContentSniffer;

// Registering ContentFormat lets it be a QTest data column.
Q_DECLARE_METATYPE(orv::ContentFormat)

namespace {

// The explicit size is needed because most heads contain zero bytes, where the const char*
// constructor of QByteArray would stop.
QByteArray bytesOf(const char* text, int size)
{
    return QByteArray(text, size);
}

// True only when the file opens and every byte is written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// TIFF-format EXIF data naming the camera model.
QByteArray exifNamingModel(const char* model)
{
    // An ISO speed is added beside the model, and the tags are encoded as a little-endian blob
    // that is passed to writeHeic to embed.
    Exiv2::ExifData exif;
    exif["Exif.Image.Model"] = model;
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray encodedPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encoding through a QBuffer keeps the PNG in memory and off the disk.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture of noise, which its encoder spreads over many data chunks.
QByteArray noisyPng()
{
    QImage image(700, 500, QImage::Format_RGB32);
    // Each pixel takes the next value of a fixed recurrence from this seed, so every run produces
    // the same image and the same chunk layout.
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, state = state * 1664525u + 1013904223u);
    return encodedPng(image);
}

// `png` with the one chunk after its header repeated.
QByteArray withExtraChunkRepeated(const QByteArray& png)
{
    // The 8 signature bytes plus the 25-byte header chunk (4 length, 4 type, 13 data and 4
    // checksum bytes).
    constexpr qsizetype afterHeader = 8 + 25;
    const qsizetype length = qFromBigEndian<quint32>(png.constData() + afterHeader);
    // The length field counts only the data, so length + 12 adds the length, type and checksum
    // fields; a chunk with 100 data bytes is copied as 112 bytes and placed before the original,
    // which follows unchanged from offset 33.
    return png.left(afterHeader) + png.mid(afterHeader, length + 12) + png.mid(afterHeader);
}

} // namespace

class tst_ContentSniffer : public QObject {
    Q_OBJECT

private slots:
    void formatFromFirstBytes_data();
    void formatFromFirstBytes();
    void onlySoundFormatsReachExiv2_data();
    void onlySoundFormatsReachExiv2();
    void contentDecidesNotTheName();
    void specialFilesAreNeverOpened_data();
    void specialFilesAreNeverOpened();
    void heifExifComesFromLibheif();
    void hostilePngChunks_data();
    void hostilePngChunks();
    void metadataOverTheBudgetIsLeftOut_data();
    void metadataOverTheBudgetIsLeftOut();

private:
    QTemporaryDir m_dir;
};

void tst_ContentSniffer::formatFromFirstBytes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<ContentFormat>("format");

    using HostileFiles::isoBox;
    using HostileFiles::isoFile;
    QTest::newRow("JPEG") << bytesOf("\xFF\xD8\xFF\xE0\0\x10JFIF", 11) << ContentFormat::Jpeg;
    QTest::newRow("PNG") << bytesOf("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) << ContentFormat::Png;
    QTest::newRow("WebP") << bytesOf("RIFF\x10\0\0\0WEBPVP8 ", 16) << ContentFormat::WebP;
    QTest::newRow("AVI") << bytesOf("RIFF\x10\0\0\0AVI LIST", 16) << ContentFormat::Avi;
    QTest::newRow("GIF") << bytesOf("GIF89a\x01\0\x01\0", 10) << ContentFormat::Gif;
    QTest::newRow("TIFF, Intel") << bytesOf("II*\0\x08\0\0\0", 8) << ContentFormat::Tiff;
    QTest::newRow("TIFF, Motorola") << bytesOf("MM\0*\0\0\0\x08", 8) << ContentFormat::Tiff;
    QTest::newRow("CR2") << bytesOf("II*\0\x10\0\0\0CR\x02\0", 12) << ContentFormat::CanonCr2;
    QTest::newRow("ORF") << bytesOf("IIRO\x08\0\0\0", 8) << ContentFormat::OlympusRaw;
    QTest::newRow("RW2") << bytesOf("IIU\0\x08\0\0\0", 8) << ContentFormat::PanasonicRaw;
    QTest::newRow("RAF") << QByteArray("FUJIFILMCCD-RAW 0201") << ContentFormat::FujiRaw;
    QTest::newRow("HEIC") << isoFile("heic", {}) << ContentFormat::Heif;
    QTest::newRow("AVIF") << isoFile("avif", {}) << ContentFormat::Heif;
    // The major brand isom alone reads as a movie (see the MP4 row); a HEIF brand among the
    // compatible brands makes it Heif.
    QTest::newRow("HEIF brand among the compatible ones")
        << isoBox("ftyp", QByteArray("isom") + QByteArray(4, '\0') + "isommif1")
        << ContentFormat::Heif;
    QTest::newRow("CR3") << isoFile("crx ", {}) << ContentFormat::CanonCr3;
    QTest::newRow("MP4") << isoFile("isom", {}) << ContentFormat::IsoMovie;
    QTest::newRow("QuickTime with ftyp") << isoFile("qt  ", {}) << ContentFormat::IsoMovie;
    QTest::newRow("QuickTime without ftyp")
        << isoBox("moov", QByteArray(16, '\0')) << ContentFormat::IsoMovie;
    // QuickTime files need not start with their file type: FFmpeg's probe walks the atoms.
    const QByteArray quickTime = isoFile("qt  ", isoBox("mdat", QByteArray(16, '\1')));
    // Each listed atom type may come before the QuickTime file and is stepped over; an unlisted
    // atom alone stays Unknown.
    for (const char* atom : {"junk", "pict", "udta", "skip", "free", "wide", "pnot", "uuid"})
        QTest::addRow("QuickTime, %s first", atom)
            << isoBox(atom, QByteArray(24, '\0')) + quickTime << ContentFormat::IsoMovie;
    QTest::newRow("QuickTime, a large junk atom first")
        << isoBox("junk", QByteArray(200, '\0'), 4096) << ContentFormat::IsoMovie;
    QTest::newRow("QuickTime, a junk atom of 64-bit size first")
        << bytesOf("\0\0\0\x01junk\0\0\0\0\0\0\0\x18", 16) + QByteArray(8, '\0') + quickTime
        << ContentFormat::IsoMovie;
    // A skipped atom before the file type does not hide a HEIF brand either.
    QTest::newRow("HEIF after a free atom")
        << isoBox("free", QByteArray(8, '\0')) + isoFile("heic", {}) << ContentFormat::Heif;
    // JPEG 2000 uses the same box layout with a file type box, yet its brand is none of the
    // recognised ones, so it stays Unknown.
    QTest::newRow("JPEG 2000") << isoBox("jP  ", bytesOf("\r\n\x87\n", 4)) +
                                      isoBox("ftyp",
                                             QByteArray("jp2 ") + QByteArray(4, '\0') + "jp2 ")
                               << ContentFormat::Unknown;
    QTest::newRow("an unknown atom alone")
        << isoBox("abcd", QByteArray(24, '\0')) << ContentFormat::Unknown;
    QTest::newRow("Matroska") << bytesOf("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 8)
                              << ContentFormat::Matroska;
    QTest::newRow("FLV") << bytesOf("FLV\x01\x05\0\0\0\x09", 9) << ContentFormat::OtherMovie;
    QTest::newRow("Ogg") << QByteArray("OggS\0\x02", 6) << ContentFormat::OtherMovie;
    // Two 188-byte packets whose first bytes match; the time-coded row shifts them to offsets 4
    // and 196, a 192-byte spacing.
    QByteArray transport(376, '\0');
    transport[0] = transport[188] = 0x47;
    QTest::newRow("MPEG transport stream") << transport << ContentFormat::OtherMovie;
    QByteArray timeCoded(400, '\0');
    timeCoded[4] = timeCoded[196] = 0x47;
    QTest::newRow("MPEG transport stream with time codes (AVCHD .mts)")
        << timeCoded << ContentFormat::OtherMovie;
    QTest::newRow("MPEG program stream")
        << bytesOf("\0\0\x01\xBA\x44\0\x04\0", 8) << ContentFormat::OtherMovie;
    QTest::newRow("raw HEVC, parameter set first")
        << bytesOf("\0\0\0\x01\x40\x01\x0C\x01", 8) << ContentFormat::OtherMovie;
    QTest::newRow("raw HEVC, short start code")
        << bytesOf("\0\0\x01\x46\x01\x50", 6) << ContentFormat::OtherMovie;
    QTest::newRow("R3D") << bytesOf("\0\0\0\x44RED1", 8) << ContentFormat::OtherMovie;
    // Only raw HEVC counts as a movie stream; raw H.264 and an icon, whose head also opens with
    // zero bytes, stay Unknown.
    QTest::newRow("raw H.264, not listed")
        << bytesOf("\0\0\0\x01\x67\x42", 6) << ContentFormat::Unknown;
    QTest::newRow("icon") << bytesOf("\0\0\x01\0\x01\0\x10\x10", 8) << ContentFormat::Unknown;
    // Playlists and concat lists are text that names other files, and like plain text they read as
    // Unknown.
    QTest::newRow("HLS playlist") << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.mp4\n")
                                  << ContentFormat::Unknown;
    QTest::newRow("ffconcat list")
        << QByteArray("ffconcat version 1.0\nfile x.mov\n") << ContentFormat::Unknown;
    QTest::newRow("text") << QByteArray("just words, not pixels") << ContentFormat::Unknown;
    // An empty or too-short head gives Unknown rather than an error.
    QTest::newRow("empty") << QByteArray() << ContentFormat::Unknown;
    QTest::newRow("a TIFF magic cut short") << QByteArray("II") << ContentFormat::Unknown;
}

void tst_ContentSniffer::formatFromFirstBytes()
{
    QFETCH(QByteArray, head);
    QTEST(Sniffer::sniffBytes(head), "format");
}

// safe is what isSafeForExiv2 returns and movie what isMovie returns; safe is false for every
// movie and also for HEIF, CR3, RAF and GIF.
void tst_ContentSniffer::onlySoundFormatsReachExiv2_data()
{
    QTest::addColumn<ContentFormat>("format");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<bool>("movie");
    QTest::newRow("JPEG") << ContentFormat::Jpeg << true << false;
    QTest::newRow("PNG") << ContentFormat::Png << true << false;
    QTest::newRow("WebP") << ContentFormat::WebP << true << false;
    QTest::newRow("TIFF") << ContentFormat::Tiff << true << false;
    QTest::newRow("CR2") << ContentFormat::CanonCr2 << true << false;
    QTest::newRow("ORF") << ContentFormat::OlympusRaw << true << false;
    QTest::newRow("RW2") << ContentFormat::PanasonicRaw << true << false;
    QTest::newRow("HEIF") << ContentFormat::Heif << false << false;
    QTest::newRow("CR3") << ContentFormat::CanonCr3 << false << false;
    QTest::newRow("RAF") << ContentFormat::FujiRaw << false << false;
    QTest::newRow("GIF") << ContentFormat::Gif << false << false;
    QTest::newRow("MP4") << ContentFormat::IsoMovie << false << true;
    QTest::newRow("Matroska") << ContentFormat::Matroska << false << true;
    QTest::newRow("AVI") << ContentFormat::Avi << false << true;
    QTest::newRow("other movies") << ContentFormat::OtherMovie << false << true;
    QTest::newRow("unknown") << ContentFormat::Unknown << false << false;
}

void tst_ContentSniffer::onlySoundFormatsReachExiv2()
{
    QFETCH(ContentFormat, format);
    QTEST(Sniffer::isSafeForExiv2(format), "safe");
    QTEST(Sniffer::isMovie(format), "movie");
}

void tst_ContentSniffer::contentDecidesNotTheName()
{
    // A movie under a picture's name never reaches exiv2...
    const QString movie = m_dir.filePath(QStringLiteral("holiday.jpg"));
    QVERIFY(writeBytes(movie, HostileFiles::isoFile("isom", HostileFiles::isoBox("moov", {}))));
    QCOMPARE(Sniffer::sniff(movie).value_or(ContentFormat::Unknown), ContentFormat::IsoMovie);
    // Neither the file-based openImage nor readExif accepts the movie.
    QVERIFY(!orv::ExifAccess::openImage(movie));
    QVERIFY(!orv::ExifAccess::readExif(movie));
    const QString cr3 = m_dir.filePath(QStringLiteral("raw.tif"));
    QVERIFY(writeBytes(cr3, HostileFiles::isoFile("crx ", {})));
    // A CR3 under a TIFF name is refused too, though isSafeForExiv2 holds for TIFF.
    QVERIFY(!orv::ExifAccess::openImage(cr3));

    // ...and a photo under a movie's name still has its EXIF read.
    const QString photo = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(MediaFixtures::writeJpeg(photo, QSize(16, 16), 6));
    QCOMPARE(Sniffer::sniff(photo).value_or(ContentFormat::Unknown), ContentFormat::Jpeg);
    const auto exif = orv::ExifAccess::readExif(photo);
    QVERIFY(exif);
    // The 6 passed to writeJpeg comes back through exiv2 as the orientation tag.
    QCOMPARE(exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 6L);

    // Images held in memory are told apart the same way.
    QVERIFY(!orv::ExifAccess::openImage(HostileFiles::isoFile("heic", {})));
    QVERIFY(orv::ExifAccess::openImage(HostileFiles::jpegClaiming(QSize(8, 8), false)));
}

// regular is what isRegularFile returns; only the link to a photo is accepted, so a link is judged
// by what it reaches.
void tst_ContentSniffer::specialFilesAreNeverOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("regular");
    QTest::newRow("FIFO") << "fifo.jpg" << false;
    QTest::newRow("socket") << "socket.jpg" << false;
    QTest::newRow("link to a device") << "zero.mp4" << false;
    QTest::newRow("link to a FIFO") << "to-fifo.mp4" << false;
    QTest::newRow("folder") << "folder.jpg" << false;
    QTest::newRow("missing") << "missing.jpg" << false;
    QTest::newRow("link to a photo") << "to-photo.jpg" << true;
}

void tst_ContentSniffer::specialFilesAreNeverOpened()
{
    QFETCH(QString, name);
    QFETCH(bool, regular);
    // The folder is built on the first row only; m_dir lives for the whole run, so later rows find
    // it in place.
    const QString folder = m_dir.filePath(QStringLiteral("special"));
    if (!QFile::exists(folder)) {
        // mkpath makes the special folder and, inside it, a folder named folder.jpg.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/folder.jpg")));
        QVERIFY(HostileFiles::makeFifo(folder + QStringLiteral("/fifo.jpg")));
        QVERIFY(HostileFiles::makeSocket(folder + QStringLiteral("/socket.jpg")));
        QVERIFY(HostileFiles::makeDeviceLink(folder + QStringLiteral("/zero.mp4")));
        QVERIFY(QFile::link(folder + QStringLiteral("/fifo.jpg"),
                            folder + QStringLiteral("/to-fifo.mp4")));
        QVERIFY(MediaFixtures::writeJpeg(folder + QStringLiteral("/photo.jpg"), QSize(8, 8)));
        QVERIFY(QFile::link(folder + QStringLiteral("/photo.jpg"),
                            folder + QStringLiteral("/to-photo.jpg")));
    }
    const QString path = folder + QLatin1Char('/') + name;
    // A FIFO opened for reading would block this test until its timeout.
    QCOMPARE(Sniffer::isRegularFile(path), regular);
    // sniff and readExif give no value for anything isRegularFile rejects, missing files included.
    QCOMPARE(Sniffer::sniff(path).has_value(), regular);
    QCOMPARE(orv::ExifAccess::readExif(path).has_value(), regular);
}

void tst_ContentSniffer::heifExifComesFromLibheif()
{
    const QString path = m_dir.filePath(QStringLiteral("camera.heic"));
    if (!MediaFixtures::writeHeic(path, QSize(64, 48), 1, exifNamingModel("Orvo H1")))
        QSKIP("libheif has no HEVC encoder here");
    QCOMPARE(Sniffer::sniff(path).value_or(ContentFormat::Unknown), ContentFormat::Heif);
    // openImage refuses HEIF, so the EXIF read below does not come through it.
    QVERIFY(!orv::ExifAccess::openImage(path));
    const auto exif = orv::ExifAccess::readExif(path);
    QVERIFY(exif);
    const auto model = exif->findKey(Exiv2::ExifKey("Exif.Image.Model"));
    QVERIFY(model != exif->end());
    QCOMPARE(QString::fromStdString(model->toString()), QStringLiteral("Orvo H1"));

    // A picture without an EXIF block reads as empty, not as a failure.
    const QString plain = m_dir.filePath(QStringLiteral("plain.heic"));
    QVERIFY(MediaFixtures::writeHeic(plain, QSize(64, 48)));
    const auto none = orv::ExifAccess::readExif(plain);
    QVERIFY(none);
    QVERIFY(none->empty());
}

void tst_ContentSniffer::hostilePngChunks_data()
{
    using HostileFiles::deflatedZeros;
    using HostileFiles::pngWithChunk;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hostile");

    // A zTXt body: keyword, separator and compression method zero, with the compressed data
    // appended per row; the profile prefix has the same shape.
    const QByteArray comment = QByteArray("Comment") + '\0' + '\0';
    const QByteArray profile = QByteArray("icc") + '\0' + '\0';
    // An international text chunk: keyword, compressed, zlib, no language, no translation.
    const QByteArray xmp = QByteArray("XML:com.adobe.xmp") + '\0' + '\1' + '\0' + '\0' + '\0';
    // The rows at bound and bound + 1 pin the limit to a single byte.
    const qint64 bound = Sniffer::maxPngMetadataBytes;
    const QByteArray atBound = deflatedZeros(bound);
    const QByteArray pastBound = deflatedZeros(bound + 1);
    // Each of two such chunks stays under the bound alone, but together they exceed it, by two
    // bytes when the bound is even.
    const QByteArray halfAndOne = deflatedZeros(bound / 2 + 1);
    const QByteArray sound = encodedPng(QImage(40, 30, QImage::Format_RGB32));
    const QByteArray noisy = noisyPng();

    QTest::newRow("sound") << sound << false;
    QTest::newRow("sound, many data chunks") << noisy << false;
    QTest::newRow("sound, compressed text")
        << pngWithChunk("zTXt", comment + deflatedZeros(1000)) << false;
    // 3 << 20 is 3 MiB of text stored with compression flag zero, which this row expects to pass.
    QTest::newRow("sound, megabytes of plain international text")
        << pngWithChunk("iTXt", QByteArray("Text") + '\0' + '\0' + '\0' + '\0' + '\0' +
                                    QByteArray(3 << 20, 'a'))
        << false;
    // The third argument sets the length the chunk claims, far beyond the data it really holds.
    QTest::newRow("compressed text claims a gigabyte")
        << pngWithChunk("zTXt", comment + deflatedZeros(64), 1'000'000'000) << true;
    QTest::newRow("plain text runs past the end")
        << pngWithChunk("tEXt", QByteArray("Comment\0hello", 13), 100) << true;
    // Cutting the picture data in half is hostile, while losing only the final checksum or part of
    // the last chunk's header is not.
    QTest::newRow("picture data cut short") << noisy.left(noisy.size() / 2) << true;
    QTest::newRow("last checksum missing") << sound.chopped(4) << false;
    QTest::newRow("last chunk header cut short") << sound.chopped(8) << false;
    // mid(8 + 25) drops the second PNG's signature and header chunk, so what follows the sound
    // file's end chunk is its text chunk onward; that claim does not count.
    QTest::newRow("a claim after the end chunk")
        << sound + pngWithChunk("zTXt", comment, 1'000'000'000).mid(8 + 25) << false;
    QTest::newRow("compressed text at the bound")
        << pngWithChunk("zTXt", comment + atBound) << false;
    QTest::newRow("compressed text past the bound")
        << pngWithChunk("zTXt", comment + pastBound) << true;
    QTest::newRow("international text past the bound")
        << pngWithChunk("iTXt", xmp + pastBound) << true;
    QTest::newRow("colour profile past the bound")
        << pngWithChunk("iCCP", profile + pastBound) << true;
    QTest::newRow("two texts past the bound together")
        << withExtraChunkRepeated(pngWithChunk("zTXt", comment + halfAndOne)) << true;
    // Readers keep every text several times over: many chunks add up as one would.
    const QByteArray megabyte = deflatedZeros(1 << 20);
    // The budget test below marks every chunk from the fifth on as over.
    QTest::newRow("63 compressed texts of a megabyte")
        << HostileFiles::pngWithRepeatedChunk("zTXt", comment + megabyte, 63) << true;
    QTest::newRow("63 compressed international texts of a megabyte")
        << HostileFiles::pngWithRepeatedChunk("iTXt", xmp + megabyte, 63) << true;
    // bound >> 20 is the bound in whole MiB, and one chunk more than that takes the plain texts
    // past it.
    QTest::newRow("plain texts past the bound together")
        << HostileFiles::pngWithRepeatedChunk(
               "tEXt", QByteArray("Comment") + '\0' + QByteArray(1 << 20, 'a'),
               int(bound >> 20) + 1)
        << true;
    QTest::newRow("one colour profile of sixty megabytes")
        << pngWithChunk("iCCP", profile + deflatedZeros(qint64(60) << 20)) << true;
    // What a photo editor writes: a description, XMP and a colour profile.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        // Cuts the one added chunk out of a built PNG: it starts after the signature and header
        // and spans its data plus 12 bytes of fields.
        return pngWithChunk(type, data).mid(8 + 25, data.size() + 12);
    };
    // Four chunks spliced between the header and the rest of a sound PNG, expected to stay within
    // the budget together.
    QTest::newRow("sound, a few texts and a profile")
        << sound.left(8 + 25) + chunk("tEXt", QByteArray("Title\0Harbour", 13)) +
               chunk("zTXt", comment + megabyte) + chunk("iTXt", xmp + deflatedZeros(256 << 10)) +
               chunk("iCCP", profile + deflatedZeros(512 << 10)) + sound.mid(8 + 25)
        << false;
    // Bytes that are not a PNG, or hold only its signature, are not hostile.
    QTest::newRow("not a PNG") << HostileFiles::jpegClaiming(QSize(8, 8), false) << false;
    QTest::newRow("signature only") << sound.left(8) << false;
}

void tst_ContentSniffer::hostilePngChunks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hostile);
    // The in-memory check and the file check must agree on every row.
    QCOMPARE(Sniffer::isHostilePngBytes(bytes), hostile);
    // A file is read in pieces rather than whole; the content decides, not the name.
    const QString path = m_dir.filePath(QStringLiteral("chunks.jpg"));
    QVERIFY(writeBytes(path, bytes));
    QCOMPARE(Sniffer::isHostilePng(path), hostile);
}

// spans lists the over-budget byte ranges as start, end pairs counted from the file's start;
// readable false means no list at all.
void tst_ContentSniffer::metadataOverTheBudgetIsLeftOut_data()
{
    using HostileFiles::deflatedZeros;
    using HostileFiles::pngWithChunk;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("spans"); // start, end, start, end...
    QTest::addColumn<bool>("readable");

    const QByteArray comment = QByteArray("Comment") + '\0' + '\0';
    const qint64 bound = Sniffer::maxPngMetadataBytes;
    constexpr qint64 header = 8 + 25; // where the first added chunk starts
    const QByteArray pastBound = comment + deflatedZeros(bound + 1);
    QTest::newRow("sound") << encodedPng(QImage(40, 30, QImage::Format_RGB32)) << QList<qint64>()
                           << true;
    QTest::newRow("one text past the bound")
        << pngWithChunk("zTXt", pastBound) << QList<qint64>{header, header + 12 + pastBound.size()}
        << true;
    const QByteArray halfAndOne = comment + deflatedZeros(bound / 2 + 1);
    const qint64 chunk = 12 + halfAndOne.size();
    QTest::newRow("the second of two texts that do not fit together")
        << withExtraChunkRepeated(pngWithChunk("zTXt", halfAndOne))
        << QList<qint64>{header + chunk, header + 2 * chunk} << true;
    const QByteArray megabyte = comment + deflatedZeros(1 << 20);
    const qint64 each = 12 + megabyte.size();
    // The chunks after the fourth are adjacent, so they merge into one span that ends after the
    // 63rd.
    QTest::newRow("all texts after the fourth megabyte, as one span")
        << HostileFiles::pngWithRepeatedChunk("zTXt", megabyte, 63)
        << QList<qint64>{header + 4 * each, header + 63 * each} << true;
    // An impossible length leaves the file unreadable: no list, rather than an empty one.
    QTest::newRow("a text claiming a gigabyte")
        << pngWithChunk("zTXt", comment + deflatedZeros(64), 1'000'000'000) << QList<qint64>()
        << false;
}

void tst_ContentSniffer::metadataOverTheBudgetIsLeftOut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, spans);
    QFETCH(bool, readable);
    const QString path = m_dir.filePath(QStringLiteral("budget.png"));
    QVERIFY(writeBytes(path, bytes));
    for (const auto& left :
         {Sniffer::pngChunksOverBudgetBytes(bytes), Sniffer::pngChunksOverBudget(path)}) {
        QCOMPARE(left.has_value(), readable);
        QList<qint64> flat;
        // A missing list flattens to nothing, which matches the empty spans of the gigabyte row.
        for (const Sniffer::ByteSpan& span : left.value_or(QList<Sniffer::ByteSpan>()))
            flat << span.start << span.end;
        QCOMPARE(flat, spans);
    }
}

QTEST_GUILESS_MAIN(tst_ContentSniffer)
#include "tst_contentsniffer.moc"

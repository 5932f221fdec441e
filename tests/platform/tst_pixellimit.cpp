/*
 * Checks how image decoding guards against pictures too large for memory. Files declaring a size
 * over the pixel limit are refused with a stated reason. Baseline JPEGs over it are decoded at a
 * reduced scale, and the scaled JPEG reader must average every pixel and keep every edge. An
 * oversized embedded thumbnail is passed over, and PNG metadata chunks are kept only within a byte
 * budget. A corpus of hostile files is written once into a temporary folder; tests that write
 * their own files record the names so the skip check finds them.
 */
#include "EditFixtures.h"
#include "HostileFiles.h"
#include "JpegFixtures.h"
#include "MediaFixtures.h"
#include "ProcessMemory.h"
#include "platform/ContentSniffer.h"
#include "platform/ContentSnifferPng.h"
#include "platform/ImageIO.h"
#include "platform/ScaledJpegReader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

class tst_PixelLimit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void limitCountsPixels_data();
    void limitCountsPixels();
    void declaredSizeOverTheLimitIsRefused_data();
    void declaredSizeOverTheLimitIsRefused();
    void pictureJustUnderTheLimitIsDecoded();
    void panoramaOverTheLimitIsDecodedReduced();
    void reducedDecodeAveragesEveryPixel();
    void reducedDecodeOfEveryShape_data();
    void reducedDecodeOfEveryShape();
    void hugeEmbeddedThumbnailFallsBackToThePicture();
    void pngWithMetadataChunksStillReads_data();
    void pngWithMetadataChunksStillReads();
    void pngMetadataOverTheBudgetIsLeftOut_data();
    void pngMetadataOverTheBudgetIsLeftOut();

private:
    QString corpusFile(const QString& name) const;

    // Holds the corpus and every file the tests write; QTemporaryDir removes it with the test
    // object.
    QTemporaryDir m_dir;
    // Names of the files actually written; a test whose file is not listed is skipped.
    QStringList m_names;
};

QString tst_PixelLimit::corpusFile(const QString& name) const
{
    return m_dir.filePath(QStringLiteral("corpus/") + name);
}

void tst_PixelLimit::initTestCase()
{
    for (const HostileFiles::Case& file : HostileFiles::writeCorpus(m_dir.filePath("corpus")))
        m_names << file.name;
}

void tst_PixelLimit::limitCountsPixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("exceeds");
    // 20000 by 10000 is 200,000,000 pixels and is not over the limit; one more column adds 10,000
    // pixels and is.
    QTest::newRow("exactly the limit") << QSize(20000, 10000) << false;
    QTest::newRow("one column more") << QSize(20001, 10000) << true;
    // 100000 squared is 10^10, past the 2^31 - 1 an int holds, so this row passes only if the
    // count is formed without int overflow.
    QTest::newRow("beyond an int's product") << QSize(100000, 100000) << true;
    // QSize() is -1 by -1; neither it nor a zero size counts as over the limit.
    QTest::newRow("unknown size") << QSize() << false;
    QTest::newRow("empty") << QSize(0, 0) << false;
}

void tst_PixelLimit::limitCountsPixels()
{
    QFETCH(QSize, size);
    QTEST(orv::ImageIO::exceedsPixelLimit(size), "exceeds");
}

void tst_PixelLimit::declaredSizeOverTheLimitIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("progressive JPEG, 20000x20000")
        << "huge-progressive.jpg"
        << "a progressive JPEG of 20000x20000 pixels needs";
    // Decoded row by row, it ends after its first blocks: the rest would be made-up grey.
    QTest::newRow("baseline JPEG, 30000x30000, its data a few blocks long")
        << "huge-baseline.jpg"
        << "the file ends before its picture data does";
    QTest::newRow("progressive JPEG, 65500x65500")
        << "progressive-65500.jpg"
        << "a progressive JPEG of 65500x65500 pixels needs";
    QTest::newRow("PNG, 20000x20000") << "huge.png"
                                      << "the picture has 20000x20000 pixels";
    QTest::newRow("HEIC, 20000x20000") << "huge.heic" << QString();
}

void tst_PixelLimit::declaredSizeOverTheLimitIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // These two files are written here rather than by the corpus, and their names are recorded so
    // the skip below does not fire.
    if (name == QLatin1String("progressive-65500.jpg")) {
        QFile file(corpusFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(HostileFiles::jpegClaiming(QSize(65500, 65500), true));
        m_names << name;
    } else if (name == QLatin1String("huge.png")) {
        // The header of a sound PNG, claiming more: nothing but the header is read.
        QByteArray png = HostileFiles::pngWithChunk("tEXt", QByteArray("Title\0x", 7));
        // Bytes 16 to 23 of a PNG are the IHDR width and height, after the 8-byte signature,
        // 4-byte length and 4-byte type; here they are replaced with the claimed size.
        png.replace(16, 8, QByteArray::fromHex("00004e2000004e20"));
        // The IHDR CRC covers its 4-byte type and 13 data bytes, 17 bytes from offset 12, and is
        // stored at offset 29 = 12 + 17. Recomputing it keeps the header valid, so only the size
        // is at fault.
        const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17);
        png.replace(
            29, 4,
            QByteArray::fromHex(QByteArray::number(quint32(crc), 16).rightJustified(8, '0')));
        QFile file(corpusFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        m_names << name;
    }
    if (!m_names.contains(name))
        QSKIP("no encoder for this format here");
    const QString path = corpusFile(name);
    // Without the check the progressive file alone takes over a gigabyte to decode.
    QString thumbnailRefusal;
    // All three decode entry points must refuse; the first two also report why through the string
    // they are given.
    QVERIFY(!orv::ImageIO::decodeThumbnail(path, 800, &thumbnailRefusal));
    QString fullRefusal;
    QVERIFY(!orv::ImageIO::decodeFull(path, &fullRefusal));
    QVERIFY(!orv::ImageIO::decodeForScreen(path, QSize(1920, 1080)));
    // The reason goes with the refusal.
    QVERIFY2(thumbnailRefusal.startsWith(reason), qPrintable(thumbnailRefusal));
    QVERIFY2(fullRefusal.startsWith(reason), qPrintable(fullRefusal));
}

void tst_PixelLimit::pictureJustUnderTheLimitIsDecoded()
{
    // 196 megapixels, as the largest camera sensors give; baseline, so that the scaled
    // decode stays small.
    const QString path = m_dir.filePath(QStringLiteral("large.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // false asks for a baseline file; 14000 by 14000 is under the limit, so the thumbnail fits to
    // 800 by 800.
    file.write(HostileFiles::jpegClaiming(QSize(14000, 14000), false));
    file.close();
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), QSize(800, 800));
}

namespace {

using ProcessMemory::resetPeakMemory;
using ProcessMemory::statusKilobytes;

// Matches colours within 2 levels per channel, ignoring alpha, so a flat colour decoded at another
// scale still matches.
bool nearly(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

} // namespace

void tst_PixelLimit::panoramaOverTheLimitIsDecodedReduced()
{
    // 216 megapixels, baseline: decoded a row at a time, it needs no more than the picture
    // it gives.
    const QString path = m_dir.filePath(QStringLiteral("panorama.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(JpegFixtures::flatBaseline(QSize(24000, 9000)));
    file.close();
    // The colour a small flat file of the same kind decodes to, used as the reference for every
    // sampled pixel.
    const QRgb colour = QImage::fromData(JpegFixtures::flatBaseline(QSize(64, 48))).pixel(8, 8);
    QCOMPARE(orv::ImageIO::storedSize(path).value_or(QSize()), QSize(24000, 9000));

    // The peak is reset so that VmHWM below measures only the decodes that follow; VmRSS gives the
    // starting point.
    resetPeakMemory();
    const qint64 before = statusKilobytes("VmRSS:");
    QString refusal;
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800, &refusal);
    QVERIFY2(thumbnail, qPrintable(refusal));
    // Fitting 24000 by 9000 into 800 divides both by 30, giving 800 by 300; the checks sample the
    // middle and the last corner.
    QCOMPARE(thumbnail->image.size(), QSize(800, 300));
    QVERIFY(nearly(thumbnail->image.pixel(400, 150), colour));
    QVERIFY(nearly(thumbnail->image.pixel(799, 299), colour));
    const auto screen = orv::ImageIO::decodeForScreen(path, QSize(1920, 1080));
    QVERIFY(screen);
    // Fitting into 1920 by 1080, the width binds: 24000 / 12.5 = 1920 and 9000 / 12.5 = 720.
    QCOMPARE(screen->image.size(), QSize(1920, 720));
    QVERIFY(nearly(screen->image.pixel(1919, 719), colour));
    // The whole picture at the largest of libjpeg's scales within the budget: 1/4.
    const auto full = orv::ImageIO::decodeFull(path);
    QVERIFY(full);
    // 6000 by 2250 is 24000 by 9000 at 1/4.
    QCOMPARE(full->image.size(), QSize(6000, 2250));
    QVERIFY(nearly(full->image.pixel(5999, 2249), colour));
    // 54 MB for the 1/4 picture; a full-size decode would take 864 MB.
    const qint64 grewKilobytes = statusKilobytes("VmHWM:") - before;
    // The growth is in kilobytes; 100 * 1024 KB is about 100 MB, room for the 54 MB picture but
    // far below a full decode.
    QVERIFY2(grewKilobytes < 100 * 1024, qPrintable(QString::number(grewKilobytes)));
}

void tst_PixelLimit::reducedDecodeAveragesEveryPixel()
{
    // Stripes of 8 stored pixels, decoded at 1/2 (4 pixels) and reduced by a further 3/4:
    // each target pixel covers a stripe and a third, and must show the mean of that area,
    // not the pixel nearest to it.
    const QString path = m_dir.filePath(QStringLiteral("stripes.jpg"));
    // Alternating black and white stripes, 8 columns wide, across 1000 columns.
    QImage stripes(1000, 64, QImage::Format_Grayscale8);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.scanLine(y)[x] = (x / 8) % 2 ? 255 : 0;
    QImageWriter writer(path, "jpeg");
    writer.setQuality(100);
    QVERIFY(writer.write(stripes));
    QString refusal;
    // 1000 by 64 at 1/2 is 500 by 32, and 375 by 24 is three quarters of that.
    const auto reduced = orv::ScaledJpegReader::decode(path, QSize(375, 24), &refusal);
    QVERIFY2(reduced, qPrintable(refusal));
    QCOMPARE(reduced->size(), QSize(375, 24));
    QCOMPARE(reduced->format(), QImage::Format_Grayscale8);
    for (int t = 0; t < 375; ++t) {
        // The part of [4t/3, 4(t+1)/3) of the half-size picture that is bright.
        double bright = 0;
        for (int step = 0; step < 400; ++step) {
            // x is the half-size column at the middle of the step-th of 400 equal slices of the
            // span of target pixel t, which is [t * 500/375, (t + 1) * 500/375). Each slice lying
            // in a bright 4-column stripe adds 1/400.
            const double x = (t + (step + 0.5) / 400.0) * 500.0 / 375.0;
            bright += (int(x) / 4) % 2 ? 1.0 / 400.0 : 0.0;
        }
        // Row 12 is the middle of the 24 rows; the grey read there must be within 8 levels of the
        // bright fraction times 255.
        const int value = qGray(reduced->pixel(t, 12));
        QVERIFY2(std::abs(value - bright * 255) <= 8,
                 qPrintable(
                     QStringLiteral("%1 at %2, %3 expected").arg(value).arg(t).arg(bright * 255)));
    }
}

void tst_PixelLimit::reducedDecodeOfEveryShape_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<bool>("cut");
    // Scaled sizes round up, so 121 by 81 at 1/8 becomes 16 by 11.
    const auto scaled = [](QSize size, int denominator) {
        return QSize((size.width() + denominator - 1) / denominator,
                     (size.height() + denominator - 1) / denominator);
    };
    // Tiny, odd (4:2:0 blocks cut by the edge) and portrait pictures at each of libjpeg's
    // scales, at a size between two of them, and cut short.
    for (const QSize& stored : {QSize(120, 80), QSize(121, 81), QSize(360, 640), QSize(1080, 1920)})
        for (bool progressive : {false, true}) {
            const char* coding = progressive ? "progressive" : "baseline";
            for (int denominator : {1, 2, 4, 8})
                QTest::addRow("%dx%d %s, 1/%d", stored.width(), stored.height(), coding,
                              denominator)
                    << stored << progressive << scaled(stored, denominator) << false;
            // A target that is not one of the four fixed scales.
            QTest::addRow("%dx%d %s, fitted into 50", stored.width(), stored.height(), coding)
                << stored << progressive << orv::ImageIO::fittedSize(stored, 50) << false;
            // The cut-short file must be refused at any size, with the reason checked below.
            QTest::addRow("%dx%d %s, cut short", stored.width(), stored.height(), coding)
                << stored << progressive << scaled(stored, 4) << true;
        }
}

void tst_PixelLimit::reducedDecodeOfEveryShape()
{
    QFETCH(QSize, stored);
    QFETCH(bool, progressive);
    QFETCH(QSize, target);
    QFETCH(bool, cut);
    // YCbCr with 2 by 2 sampling makes 16-pixel chroma blocks, so widths and heights of 121 and 81
    // cut the last blocks at the edge.
    const QByteArray whole =
        JpegFixtures::encode(MediaFixtures::quadrantImage(stored),
                             JpegFixtures::Coding{JpegFixtures::Colour::YCbCr, 2, 2, progressive});
    QVERIFY(!whole.isEmpty());
    const QString path = m_dir.filePath(QStringLiteral("shape.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(cut ? EditFixtures::cutShort(whole) : whole);
    file.close();

    QString refusal;
    const auto image = orv::ScaledJpegReader::decode(path, target, &refusal);
    if (cut) {
        QVERIFY(!image);
        QCOMPARE(refusal, QStringLiteral("the file ends before its picture data does"));
        return;
    }
    QVERIFY2(image, qPrintable(refusal));
    QCOMPARE(image->size(), target);
    // Colour files come back as RGB32 at every scale, unlike the greyscale stripes above.
    QCOMPARE(image->format(), QImage::Format_RGB32);
    // The four quadrants must keep the fixture's colours at every scale and coding.
    QCOMPARE(MediaFixtures::quadrantColors(*image), MediaFixtures::expectedUprightColors(1));
    // The corners too: a block cut by the edge, or a last row or column lost in the
    // reduction, would show grey, black or a neighbour's colour there.
    const int right = target.width() - 1;
    const int bottom = target.height() - 1;
    // Each corner is copied as a 1 by 1 image, and only the first colour quadrantColors gives for
    // it is kept.
    const QImage corners[] = {image->copy(0, 0, 1, 1), image->copy(right, 0, 1, 1),
                              image->copy(0, bottom, 1, 1), image->copy(right, bottom, 1, 1)};
    QStringList cornerColours;
    for (const QImage& corner : corners)
        cornerColours << MediaFixtures::quadrantColors(corner).first();
    QCOMPARE(cornerColours, MediaFixtures::expectedUprightColors(1));
}

void tst_PixelLimit::hugeEmbeddedThumbnailFallsBackToThePicture()
{
    const QString path = corpusFile(QStringLiteral("huge-thumbnail.jpg"));
    QVERIFY(m_names.contains(QStringLiteral("huge-thumbnail.jpg")));
    // The oversized embedded thumbnail is not returned; decodeThumbnail falls back to the picture
    // itself, which comes out at its 64 by 48.
    QVERIFY(!orv::ImageIO::embeddedThumbnail(path));
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), QSize(64, 48));
}

void tst_PixelLimit::pngWithMetadataChunksStillReads_data()
{
    using HostileFiles::deflatedZeros;
    using HostileFiles::pngWithChunk;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");

    // The explicit 13 keeps the NUL that separates keyword and text.
    QTest::newRow("plain text") << pngWithChunk("tEXt", QByteArray("Title\0Harbour", 13))
                                << QSize(1, 1);
    QTest::newRow("compressed text, a megabyte inflated")
        << pngWithChunk("zTXt", QByteArray("Comment") + '\0' + '\0' + deflatedZeros(1 << 20))
        << QSize(1, 1);
    // Three such chunks, 3 MB once inflated together, must still read.
    QTest::newRow("three compressed texts of a megabyte")
        << HostileFiles::pngWithRepeatedChunk(
               "zTXt", QByteArray("Comment") + '\0' + '\0' + deflatedZeros(1 << 20), 3)
        << QSize(1, 1);
    // iTXt follows the keyword's NUL with a compression flag of 1, a method of 0, and the NULs
    // ending an empty language tag and an empty translated keyword.
    QTest::newRow("compressed XMP")
        << pngWithChunk("iTXt", QByteArray("XML:com.adobe.xmp") + '\0' + '\1' + '\0' + '\0' + '\0' +
                                    deflatedZeros(4096))
        << QSize(1, 1);
    // Qt writes the picture's colour space as a compressed profile.
    QImage wide(48, 32, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QByteArray profiled;
    QBuffer buffer(&profiled);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(wide.save(&buffer, "PNG"));
    // Without an iCCP chunk in the saved file, this row would not test a compressed profile.
    QVERIFY(profiled.contains("iCCP"));
    QTest::newRow("colour profile") << profiled << QSize(48, 32);
}

void tst_PixelLimit::pngWithMetadataChunksStillReads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const QString path = m_dir.filePath(QStringLiteral("metadata.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // Every one of these files must pass isSafeToRead, as well as decode at its stored size.
    QVERIFY(orv::ImageIO::isSafeToRead(path));
    QCOMPARE(orv::ImageIO::storedSize(path).value_or(QSize()), size);
    const auto full = orv::ImageIO::decodeFull(path);
    QVERIFY(full);
    QCOMPARE(full->image.size(), size);
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), size);
}

void tst_PixelLimit::pngMetadataOverTheBudgetIsLeftOut_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    // Five quarters of the budget, so each chunk is over it by a quarter.
    const qint64 large = (orv::ContentSniffer::maxPngMetadataBytes / 4) * 5; // 5 MB
    // The iTXt compression flag is 0 here, so the text is stored as is.
    QTest::newRow("XMP of 5 MB, international text")
        << QByteArray("iTXt")
        << QByteArray("XML:com.adobe.xmp") + '\0' + '\0' + '\0' + '\0' + '\0' +
               QByteArray(large, 'x');
    QTest::newRow("plain text of 5 MB")
        << QByteArray("tEXt") << QByteArray("Comment") + '\0' + QByteArray(large, 'c');
    // 6 << 20 bytes is 6 MB once inflated, over the budget though the stored chunk is small.
    QTest::newRow("compressed text of 6 KB, 6 MB inflated")
        << QByteArray("zTXt")
        << QByteArray("Comment") + '\0' + '\0' + HostileFiles::deflatedRun(6 << 20, 'z');
}

void tst_PixelLimit::pngMetadataOverTheBudgetIsLeftOut()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A real 1000 by 800 PNG, into which the metadata chunks are then inserted.
    QVERIFY(MediaFixtures::quadrantImage(QSize(1000, 800)).save(&buffer, "PNG"));
    // A small title before the large chunk is kept; the large one is left out.
    png = HostileFiles::withPngChunk(png, type, data);
    png = HostileFiles::withPngChunk(png, "tEXt", QByteArray("Title\0Harbour", 13));
    const QString path = m_dir.filePath(QStringLiteral("bloated.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(png), png.size());
    file.close();

    QCOMPARE(orv::ImageIO::storedSize(path).value_or(QSize()), QSize(1000, 800));
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    // 1000 by 800 fitted into 800 is 800 by 640.
    QCOMPARE(thumbnail->image.size(), QSize(800, 640));
    QCOMPARE(MediaFixtures::quadrantColors(thumbnail->image),
             MediaFixtures::expectedUprightColors(1));
    const auto full = orv::ImageIO::decodeFull(path);
    QVERIFY(full);
    QCOMPARE(full->image.size(), QSize(1000, 800));
    QCOMPARE(full->image.text(QStringLiteral("Title")), QStringLiteral("Harbour"));
    // Only the Title key is present, so nothing from the large chunk reached the image's text.
    QCOMPARE(full->image.textKeys().size(), 1);
}

QTEST_GUILESS_MAIN(tst_PixelLimit)
#include "tst_pixellimit.moc"

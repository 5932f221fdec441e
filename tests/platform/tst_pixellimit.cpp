#include "HostileFiles.h"
#include "platform/ImageIO.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_PixelLimit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void limitCountsPixels_data();
    void limitCountsPixels();
    void declaredSizeOverTheLimitIsRefused_data();
    void declaredSizeOverTheLimitIsRefused();
    void pictureJustUnderTheLimitIsDecoded();
    void hugeEmbeddedThumbnailFallsBackToThePicture();
    void pngWithMetadataChunksStillReads_data();
    void pngWithMetadataChunksStillReads();

private:
    QString corpusFile(const QString& name) const;

    QTemporaryDir m_dir;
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
    QTest::newRow("exactly the limit") << QSize(20000, 10000) << false;
    QTest::newRow("one column more") << QSize(20001, 10000) << true;
    QTest::newRow("beyond an int's product") << QSize(100000, 100000) << true;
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
    QTest::newRow("progressive JPEG, 20000x20000") << "huge-progressive.jpg";
    QTest::newRow("baseline JPEG, 30000x30000") << "huge-baseline.jpg";
    QTest::newRow("HEIC, 20000x20000") << "huge.heic";
}

void tst_PixelLimit::declaredSizeOverTheLimitIsRefused()
{
    QFETCH(QString, name);
    if (!m_names.contains(name))
        QSKIP("no encoder for this format here");
    const QString path = corpusFile(name);
    // Without the check the progressive file alone takes over a gigabyte to decode.
    QVERIFY(!orv::ImageIO::decodeThumbnail(path, 800));
    QVERIFY(!orv::ImageIO::decodeFull(path));
}

void tst_PixelLimit::pictureJustUnderTheLimitIsDecoded()
{
    // 196 megapixels, as the largest camera sensors give; baseline, so that the scaled
    // decode stays small.
    const QString path = m_dir.filePath(QStringLiteral("large.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HostileFiles::jpegClaiming(QSize(14000, 14000), false));
    file.close();
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), QSize(800, 800));
}

void tst_PixelLimit::hugeEmbeddedThumbnailFallsBackToThePicture()
{
    const QString path = corpusFile(QStringLiteral("huge-thumbnail.jpg"));
    QVERIFY(m_names.contains(QStringLiteral("huge-thumbnail.jpg")));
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

    QTest::newRow("plain text") << pngWithChunk("tEXt", QByteArray("Title\0Harbour", 13))
                                << QSize(1, 1);
    QTest::newRow("compressed text, a megabyte inflated")
        << pngWithChunk("zTXt", QByteArray("Comment") + '\0' + '\0' + deflatedZeros(1 << 20))
        << QSize(1, 1);
    QTest::newRow("three compressed texts of a megabyte")
        << HostileFiles::pngWithRepeatedChunk(
               "zTXt", QByteArray("Comment") + '\0' + '\0' + deflatedZeros(1 << 20), 3)
        << QSize(1, 1);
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
    QVERIFY(orv::ImageIO::isSafeToRead(path));
    QCOMPARE(orv::ImageIO::storedSize(path).value_or(QSize()), size);
    const auto full = orv::ImageIO::decodeFull(path);
    QVERIFY(full);
    QCOMPARE(full->image.size(), size);
    const auto thumbnail = orv::ImageIO::decodeThumbnail(path, 800);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), size);
}

QTEST_GUILESS_MAIN(tst_PixelLimit)
#include "tst_pixellimit.moc"

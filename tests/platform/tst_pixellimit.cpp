#include "HostileFiles.h"
#include "platform/ImageIO.h"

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

QTEST_GUILESS_MAIN(tst_PixelLimit)
#include "tst_pixellimit.moc"

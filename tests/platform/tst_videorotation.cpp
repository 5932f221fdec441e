#include "MediaFixtures.h"
#include "platform/VideoDecoder.h"

#include <QTemporaryDir>
#include <QTest>

// The rotation a movie asks for, read from a "rotate" tag when the track has no display
// matrix; any number may stand there.
class tst_VideoRotation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tagIsReducedToAQuarterTurn_data();
    void tagIsReducedToAQuarterTurn();

private:
    QTemporaryDir m_dir;
    QString m_source;
};

void tst_VideoRotation::initTestCase()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    m_source = m_dir.filePath(QStringLiteral("source.mkv"));
    QVERIFY(MediaFixtures::writeClip(m_source, 0.4, QSize(64, 48), 10));
}

void tst_VideoRotation::tagIsReducedToAQuarterTurn_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("degrees");
    // 1e12 = 360 * 2777777777 + 280, nearest to three quarter turns.
    QTest::newRow("1e12, beyond an int") << "1e12" << 270;
    QTest::newRow("-1e12") << "-1e12" << 90;
    QTest::newRow("450") << "450" << 90;
    QTest::newRow("-90") << "-90" << 270;
    QTest::newRow("44 rounds down") << "44" << 0;
    QTest::newRow("46 rounds up") << "46" << 90;
    QTest::newRow("350 rounds to a whole turn") << "350" << 0;
    QTest::newRow("infinity") << "inf" << 0;
    QTest::newRow("not a number") << "nan" << 0;
}

void tst_VideoRotation::tagIsReducedToAQuarterTurn()
{
    QFETCH(QString, tag);
    QFETCH(int, degrees);
    const QString path = m_dir.filePath(
        QStringLiteral("rotated-%1.mkv").arg(QTest::currentDataTag()).replace(' ', '_'));
    // Matroska keeps the tag as written; no display matrix takes its place.
    QVERIFY(MediaFixtures::runFfmpeg(
        {"-i", m_source, "-c", "copy", "-metadata:s:v:0", "ROTATE=" + tag, path}));
    QString error;
    const auto info = orv::VideoDecoder::probe(path, &error);
    QVERIFY2(info, qPrintable(error));
    QCOMPARE(info->rotationDegrees, degrees);
    QCOMPARE(info->displaySize, degrees % 180 == 0 ? QSize(64, 48) : QSize(48, 64));
    const auto frame = orv::VideoDecoder::frameAt(path, 0.0, QSize(256, 256), &error);
    QVERIFY2(frame, qPrintable(error));
    QCOMPARE(frame->size(), info->displaySize);
}

QTEST_GUILESS_MAIN(tst_VideoRotation)
#include "tst_videorotation.moc"

#include "platform/ImageIO.h"

#include <QColorSpace>
#include <QtTest>

// A 2x3 picture whose four corners have distinct colours, so every orientation can be
// told apart by where the corners land.
static QImage cornerImage()
{
    QImage image(2, 3, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setPixel(0, 0, qRgb(255, 0, 0));   // top left: red
    image.setPixel(1, 0, qRgb(0, 255, 0));   // top right: green
    image.setPixel(0, 2, qRgb(0, 0, 255));   // bottom left: blue
    image.setPixel(1, 2, qRgb(255, 255, 0)); // bottom right: yellow
    return image;
}

class TestImageOrientation : public QObject {
    Q_OBJECT
private slots:
    void upright_data();
    void upright();
    void keepsTheColourProfile();
    void storedRectIsThePartTurnedUpright_data();
    void storedRectIsThePartTurnedUpright();
};

void TestImageOrientation::upright_data()
{
    // The EXIF orientation names where the stored picture's first row and column belong;
    // the expected value is the upright picture's top-left corner and its size.
    QTest::addColumn<quint32>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("topLeft");
    QTest::newRow("1 up") << 1u << QSize(2, 3) << qRgb(255, 0, 0);
    QTest::newRow("2 mirrored") << 2u << QSize(2, 3) << qRgb(0, 255, 0);
    QTest::newRow("3 down") << 3u << QSize(2, 3) << qRgb(255, 255, 0);
    QTest::newRow("4 down mirrored") << 4u << QSize(2, 3) << qRgb(0, 0, 255);
    QTest::newRow("5 left mirrored") << 5u << QSize(3, 2) << qRgb(255, 0, 0);
    QTest::newRow("6 right") << 6u << QSize(3, 2) << qRgb(0, 0, 255);
    QTest::newRow("7 right mirrored") << 7u << QSize(3, 2) << qRgb(255, 255, 0);
    QTest::newRow("8 left") << 8u << QSize(3, 2) << qRgb(0, 255, 0);
    QTest::newRow("unknown value") << 42u << QSize(2, 3) << qRgb(255, 0, 0);
}

void TestImageOrientation::upright()
{
    QFETCH(quint32, orientation);
    QFETCH(QSize, size);
    QFETCH(QRgb, topLeft);
    const QImage result = orv::ImageIO::applyOrientation(cornerImage(), orientation);
    QCOMPARE(result.size(), size);
    QCOMPARE(result.pixel(0, 0) & 0xffffff, topLeft & 0xffffff);
}

void TestImageOrientation::keepsTheColourProfile()
{
    QImage image = cornerImage();
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    for (quint32 orientation = 1; orientation <= 8; ++orientation) {
        const QImage result = orv::ImageIO::applyOrientation(image, orientation);
        QVERIFY2(result.colorSpace() == image.colorSpace(),
                 qPrintable(QString("orientation %1").arg(orientation)));
    }
}

void TestImageOrientation::storedRectIsThePartTurnedUpright_data()
{
    QTest::addColumn<quint32>("orientation");
    QTest::addColumn<QRect>("upright");
    const QList<QRect> parts{{0, 0, 1, 1}, {1, 2, 3, 1}, {2, 0, 2, 5}, {0, 1, 5, 3}, {3, 3, 2, 2}};
    for (quint32 orientation = 1; orientation <= 8; ++orientation)
        for (const QRect& part : parts)
            QTest::addRow("%u: %d,%d %dx%d", orientation, part.x(), part.y(), part.width(),
                          part.height())
                << orientation << part;
}

void TestImageOrientation::storedRectIsThePartTurnedUpright()
{
    QFETCH(quint32, orientation);
    QFETCH(QRect, upright);
    // Every pixel of its own colour: 5x7 stored, so upright sizes of 5x7 and 7x5 both hold
    // each part.
    QImage stored(5, 7, QImage::Format_RGB32);
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x)
            stored.setPixel(x, y, qRgb(x * 40, y * 30, 200));
    const QImage whole = orv::ImageIO::applyOrientation(stored, orientation);
    const QRect part = orv::ImageIO::storedRect(upright, stored.size(), orientation);
    QVERIFY2(QRect(QPoint(0, 0), stored.size()).contains(part),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(part.x())
                            .arg(part.y())
                            .arg(part.width())
                            .arg(part.height())));
    QCOMPARE(orv::ImageIO::applyOrientation(stored.copy(part), orientation), whole.copy(upright));
}

QTEST_APPLESS_MAIN(TestImageOrientation)
#include "tst_imageorientation.moc"

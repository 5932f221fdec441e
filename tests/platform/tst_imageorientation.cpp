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

QTEST_APPLESS_MAIN(TestImageOrientation)
#include "tst_imageorientation.moc"

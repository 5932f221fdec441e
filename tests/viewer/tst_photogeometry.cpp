/*
 * Table-driven check of PhotoGeometry::fittedRect, which scales an image size uniformly to fit
 * inside an area and centres it there. Each row gives an image size, an area and the expected
 * rectangle. In the first row, 400x100 in 200x200 scales by min(200/400, 200/100) = 0.5 to 200x50,
 * and is centred at y = (200 − 50) / 2 = 75.
 */
#include "viewer/PhotoGeometry.h"

#include <QTest>

// The one aspect fit the viewer, the crop editor and the video preview draw with.
class TestPhotoGeometry : public QObject {
    Q_OBJECT

private slots:
    void fittedRect_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QRectF>("area");
        QTest::addColumn<QRectF>("expected");

        QTest::newRow("wide image, bars above and below")
            << QSizeF(400, 100) << QRectF(0, 0, 200, 200) << QRectF(0, 75, 200, 50);
        QTest::newRow("tall image, bars left and right")
            << QSizeF(100, 400) << QRectF(0, 0, 200, 200) << QRectF(75, 0, 50, 200);
        // 2x1 in 300x100 scales by min(150, 100) = 100 to 200x100, so x = (300 − 200) / 2 = 50.
        QTest::newRow("small image is enlarged")
            << QSizeF(2, 1) << QRectF(0, 0, 300, 100) << QRectF(50, 0, 200, 100);
        QTest::newRow("same shape fills the area")
            << QSizeF(40, 30) << QRectF(0, 0, 400, 300) << QRectF(0, 0, 400, 300);
        QTest::newRow("area away from the origin")
            << QSizeF(100, 100) << QRectF(10, 20, 200, 100) << QRectF(60, 20, 100, 100);
        // 3x2 in 7x7 scales by min(7/3, 7/2) = 7/3 to 7 by 14/3, leaving y = (7 − 14/3) / 2 = 7/6,
        // which only a fractional result matches.
        QTest::newRow("odd sizes keep fractions")
            << QSizeF(3, 2) << QRectF(0, 0, 7, 7) << QRectF(0, 7.0 / 6, 7, 14.0 / 3);
        // A zero-sized result is expected at the area's centre: (10 + 200/2, 20 + 100/2) = (110,
        // 70).
        QTest::newRow("empty image: nothing, at the centre")
            << QSizeF(0, 50) << QRectF(10, 20, 200, 100) << QRectF(110, 70, 0, 0);
        QTest::newRow("empty area: nothing, at its centre")
            << QSizeF(50, 50) << QRectF(10, 20, 200, 0) << QRectF(110, 20, 0, 0);
    }

    void fittedRect()
    {
        QFETCH(QSizeF, image);
        QFETCH(QRectF, area);
        QFETCH(QRectF, expected);
        const QRectF fitted = PhotoGeometry::fittedRect(image, area);
        // qFuzzyCompare is relative and cannot match a value against zero, so both sides are
        // shifted by 1 before comparing; this lets the zero offsets and sizes in the rows pass.
        QVERIFY2(qFuzzyCompare(fitted.x() + 1, expected.x() + 1) &&
                     qFuzzyCompare(fitted.y() + 1, expected.y() + 1) &&
                     qFuzzyCompare(fitted.width() + 1, expected.width() + 1) &&
                     qFuzzyCompare(fitted.height() + 1, expected.height() + 1),
                 qPrintable(QStringLiteral("got %1,%2 %3x%4")
                                .arg(fitted.x())
                                .arg(fitted.y())
                                .arg(fitted.width())
                                .arg(fitted.height())));
    }
};

QTEST_MAIN(TestPhotoGeometry)
#include "tst_photogeometry.moc"

// Turns and crops written back in every format that has a write-back of its own, at sizes
// where rounding bites (odd sides, one pixel, three by two, portrait): the written file must
// decode to the size and the quadrants the edit asks for. And a user who is not root goes
// through each write-back as well: a write-protected photo is refused, a writable one written.

#include "AsNobody.h"
#include "EditFixtures.h"
#include "HeifFixtures.h"
#include "MediaFixtures.h"
#include "library/FailureCause.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"
#include "platform/ImageIO.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <webp/encode.h>

using namespace EditFixtures;
using MediaFixtures::quadrantColors;

namespace {

const QRectF leftHalf(0, 0, 0.5, 1);

// quadrantImage(size) in `format` under p.<format>; empty when it cannot be made here (no
// HEVC encoder, or a HEIC size libheif does not code).
QString writeQuadrants(const QString& folder, const QString& format, QSize size)
{
    const QString file = folder + "/p." + format;
    const QImage picture = MediaFixtures::quadrantImage(size);
    if (format == "webp") {
        const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
        uint8_t* out = nullptr;
        const size_t length = WebPEncodeLosslessBGRA(argb.constBits(), argb.width(), argb.height(),
                                                     int(argb.bytesPerLine()), &out);
        const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(length));
        WebPFree(out);
        return length > 0 && writeBytes(file, bytes) ? file : QString();
    }
    if (format == "heic") {
        HeifFixtures::PhoneHeic phone;
        phone.picture = picture;
        phone.thumbnail = {};
        phone.gainMap = {};
        phone.xmp = false;
        const QByteArray bytes = HeifFixtures::build(phone);
        return !bytes.isEmpty() && writeBytes(file, bytes) ? file : QString();
    }
    return writeImage(file, picture, format.toLatin1()) ? file : QString();
}

// The picture as a viewer shows it, whatever decoder its format needs.
QImage readShown(const QString& path)
{
    const auto decoded = orv::ImageIO::decodeFull(path);
    return decoded ? orv::ImageIO::applyOrientation(decoded->image, decoded->orientation)
                   : QImage();
}

// What the edit must show: the quadrants turned clockwise, or the left half kept.
QImage expectedPicture(QSize size, const QString& edit)
{
    const QImage picture = MediaFixtures::quadrantImage(size);
    if (edit == "rotateRight")
        return picture.transformed(QTransform().rotate(90));
    return picture.copy(ImageTransformer::cropPixelRect(leftHalf, size));
}

// The largest difference of one channel of one pixel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()),
                                std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
        }
    return largest;
}

ImageTransform transformOf(const QString& edit)
{
    return edit == "rotateRight" ? ImageTransform::rotateRight() : ImageTransform::crop(leftHalf);
}

const QStringList formats{"png", "tiff", "webp", "jpeg", "heic"};

} // namespace

class TestEditSizes : public QObject {
    Q_OBJECT

private slots:
    void editedFileHasTheEditsSizeAndQuadrants_data();
    void editedFileHasTheEditsSizeAndQuadrants();
    void nobodyEditsThroughEveryWriteBack_data();
    void nobodyEditsThroughEveryWriteBack();
};

void TestEditSizes::editedFileHasTheEditsSizeAndQuadrants_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("edit");
    for (const QString& format : formats)
        for (const QSize size :
             {QSize(120, 80), QSize(121, 81), QSize(360, 640), QSize(1, 1), QSize(3, 2)})
            for (const char* edit : {"rotateRight", "crop"})
                QTest::addRow("%s %dx%d %s", qPrintable(format), size.width(), size.height(), edit)
                    << format << size << QString(edit);
}

void TestEditSizes::editedFileHasTheEditsSizeAndQuadrants()
{
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QFETCH(QString, edit);
    QTemporaryDir dir;
    const QString file = writeQuadrants(dir.path(), format, size);
    if (file.isEmpty() && format == "heic")
        QSKIP("libheif here cannot code a HEIC of this size");
    QVERIFY(!file.isEmpty());
    const QImage original = readShown(file);
    QCOMPARE(original.size(), size);

    const QImage expected = expectedPicture(size, edit);
    QVERIFY(!expected.isNull());
    const PhotoEditor::EditResult result = PhotoEditor::transformFile(file, transformOf(edit));
    QVERIFY2(result == PhotoEditor::Outcome::written, qPrintable(result.cause.detail));
    QCOMPARE(magicFormat(file), format);
    const QImage shown = readShown(file);
    QCOMPARE(shown.size(), expected.size());
    if ((format == "jpeg" || format == "heic") && (size.width() < 8 || size.height() < 8)) {
        // At a few pixels, subsampled chroma already smears the quadrants of the photo as it
        // was: the edit must show that picture, turned or cut, give or take its new coding.
        const QImage before = edit == "rotateRight"
                                  ? original.transformed(QTransform().rotate(90))
                                  : original.copy(ImageTransformer::cropPixelRect(leftHalf, size));
        QCOMPARE(quadrantColors(shown), quadrantColors(before));
        QVERIFY2(largestDifference(shown, before) <= 48,
                 qPrintable(QString::number(largestDifference(shown, before))));
    } else if (format == "jpeg" || format == "heic") {
        QCOMPARE(quadrantColors(shown), quadrantColors(expected));
    } else {
        QCOMPARE(shown.convertToFormat(QImage::Format_RGB32), expected);
    }
}

void TestEditSizes::nobodyEditsThroughEveryWriteBack_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("writeProtected");
    for (const QString& format : formats)
        for (const char* edit : {"rotateRight", "crop"})
            for (const bool writeProtected : {true, false})
                QTest::addRow("%s %s, %s", qPrintable(format), edit,
                              writeProtected ? "write-protected" : "writable")
                    << format << QString(edit) << writeProtected;
}

void TestEditSizes::nobodyEditsThroughEveryWriteBack()
{
    ORV_RUN_AS_NOBODY();
    QFETCH(QString, format);
    QFETCH(QString, edit);
    QFETCH(bool, writeProtected);
    QTemporaryDir dir;
    const QString folder = dir.filePath("photos");
    QVERIFY(QDir().mkpath(folder));
    const QSize size(128, 64);
    const QString file = writeQuadrants(folder, format, size);
    if (file.isEmpty() && format == "heic")
        QSKIP("libheif here has no HEVC encoder");
    QVERIFY(!file.isEmpty());
    const QByteArray before = readAll(file);

    AsNobody::ModeGuard modes;
    if (writeProtected)
        QVERIFY(modes.set(file, AsNobody::readOnly));
    const PhotoEditor::EditResult result = PhotoEditor::transformFile(file, transformOf(edit));
    if (writeProtected) {
        QCOMPARE(result, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::writeProtected);
        QCOMPARE(readAll(file), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"p." + format});
        return;
    }
    QVERIFY2(result == PhotoEditor::Outcome::written, qPrintable(result.cause.detail));
    QCOMPARE(QFileInfo(file).ownerId(), ::geteuid());
    const QImage expected = expectedPicture(size, edit);
    const QImage shown = readShown(file);
    QCOMPARE(shown.size(), expected.size());
    QCOMPARE(quadrantColors(shown), quadrantColors(expected));
}

QTEST_GUILESS_MAIN(TestEditSizes)
#include "tst_editsizes.moc"

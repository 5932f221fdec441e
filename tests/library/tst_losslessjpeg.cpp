// Quarter turns and mirrors of JPEG photos move the compressed blocks: turning a photo
// back to where it started gives back its exact coefficients and pixels, whatever its
// coding; a photo whose size does not allow that is decoded and encoded with no pixel
// lost; orientation and metadata come out as for every other edit.

#include "EditFixtures.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "TransformFixtures.h"
#include "library/ImageTransformer.h"
#include "library/LosslessJpegEdit.h"
#include "library/PhotoEditor.h"
#include "platform/ImageIO.h"
#include "platform/PictureDamage.h"

#include <QColorSpace>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace EditFixtures;
using JpegFixtures::Coding;
using JpegFixtures::Colour;

Q_DECLARE_METATYPE(JpegFixtures::Coding)

namespace {

QImage readPlain(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The mean difference of all channels of two pictures of the same size.
double meanDifference(const QImage& a, const QImage& b)
{
    qint64 total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            total += qAbs(qRed(p[x]) - qRed(q[x])) + qAbs(qGreen(p[x]) - qGreen(q[x])) +
                     qAbs(qBlue(p[x]) - qBlue(q[x]));
    }
    return double(total) / (3.0 * a.width() * a.height());
}

// The blocks libjpeg-turbo's own tool makes of `jpeg` turned a quarter right, keeping every
// marker; none when the tool is missing or writes nothing.
std::optional<JpegFixtures::Blocks> jpegtranQuarterTurn(const QByteArray& jpeg, const QString& dir)
{
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    const QString input = dir + QStringLiteral("/jpegtran-in.jpg");
    const QString output = dir + QStringLiteral("/jpegtran-out.jpg");
    if (jpegtran.isEmpty() || !writeBytes(input, jpeg))
        return std::nullopt;
    QProcess process;
    process.start(jpegtran, {"-rotate", "90", "-copy", "all", "-outfile", output, input});
    // Exit status 2 reports warnings only.
    if (!process.waitForFinished() || process.exitCode() == 1)
        return std::nullopt;
    const auto blocks = JpegFixtures::readBlocks(readAll(output));
    QFile::remove(input);
    QFile::remove(output);
    return blocks;
}

// The codings the damage rule is tried with, and the shapes: a camera's, tiny, odd and
// portrait ones whose right or bottom blocks the edge cuts.
struct NamedCoding {
    const char* name;
    Coding coding;
};
const NamedCoding kDamageCodings[] = {
    {"4:2:0 baseline", Coding{Colour::YCbCr, 2, 2}},
    {"4:2:0 progressive", Coding{Colour::YCbCr, 2, 2, true}},
    {"4:2:2 with restart markers", Coding{Colour::YCbCr, 2, 1, false, 1}},
    {"greyscale", Coding{Colour::Grey, 1, 1}},
    {"CMYK", Coding{Colour::Cmyk, 1, 1}}};
const QSize kDamageShapes[] = {{128, 96}, {120, 80}, {121, 80}, {121, 81}, {360, 640}};

// Whether a quarter turn can move the blocks of a picture coded so: its bottom edge, which
// the turn moves to the left, must not cut a row of blocks.
bool quarterTurnMovesBlocks(QSize size, const Coding& coding)
{
    return size.height() % (8 * coding.lumaV) == 0;
}

// The same picture, block for block, however each file codes its scans.
bool sameBlocks(const std::optional<JpegFixtures::Blocks>& a,
                const std::optional<JpegFixtures::Blocks>& b)
{
    return a && b && a->size == b->size && a->samplingFactors == b->samplingFactors &&
           a->coefficients == b->coefficients;
}

} // namespace

class TestLosslessJpeg : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    void operationsCompose();
    void editsReturnTheBlocks_data();
    void editsReturnTheBlocks();
    void unalignedEdgesAreNeverTrimmed_data();
    void unalignedEdgesAreNeverTrimmed();
    void editsFollowTheOrientation_data();
    void editsFollowTheOrientation();
    void metadataAsForEveryEdit();
    void damagedStreamsAreRefused_data();
    void damagedStreamsAreRefused();
    void quirksStayLosslessDamageIsRefused_data();
    void quirksStayLosslessDamageIsRefused();
    void reencodingKeepsTheCoding_data();
    void reencodingKeepsTheCoding();

private:
    QString writeFixture(const QString& name, QSize size, const Coding& coding);
    QTemporaryDir m_dir;
};

QString TestLosslessJpeg::writeFixture(const QString& name, QSize size, const Coding& coding)
{
    const QString file = m_dir.filePath(name);
    const QByteArray jpeg = JpegFixtures::encode(JpegFixtures::detailedImage(size), coding);
    return !jpeg.isEmpty() && writeBytes(file, jpeg) ? file : QString();
}

void TestLosslessJpeg::operationsCompose()
{
    // Every turn and mirror of every orientation matches what the decoding path does.
    using Op = orv::JpegLosslessTransform::Operation;
    QImage probe(3, 2, QImage::Format_RGB32);
    for (int i = 0; i < 6; ++i)
        probe.setPixel(i % 3, i / 3, qRgb(i * 40, 0, 0));
    const auto applyOp = [](const QImage& image, Op op) {
        switch (op) {
        case Op::none:
            return image;
        case Op::flipHorizontal:
            return image.mirrored(true, false);
        case Op::flipVertical:
            return image.mirrored(false, true);
        case Op::transpose:
            return image.transformed(QTransform().rotate(90)).mirrored(true, false);
        case Op::transverse:
            return image.transformed(QTransform().rotate(-90)).mirrored(true, false);
        case Op::rotate90:
            return image.transformed(QTransform().rotate(90));
        case Op::rotate180:
            return image.transformed(QTransform().rotate(180));
        case Op::rotate270:
            return image.transformed(QTransform().rotate(-90));
        }
        return QImage();
    };
    for (quint32 orientation = 0; orientation <= 9; ++orientation)
        for (const char* name : {"rotateLeft", "rotateRight", "flipHorizontal", "flipVertical"}) {
            const ImageTransform transform = transformNamed(name);
            const QImage file = storedForOrientation(probe, orientation);
            const QImage expected = *ImageTransformer::applyTransform(
                orv::ImageIO::applyOrientation(file, orientation), transform);
            const auto op = LosslessJpegEdit::operationFor(orientation, transform);
            QVERIFY(op);
            QVERIFY2(applyOp(file, *op) == expected,
                     qPrintable(QStringLiteral("orientation %1, %2").arg(orientation).arg(name)));
        }
    QVERIFY(!LosslessJpegEdit::operationFor(1, ImageTransform::crop(QRectF(0, 0, 1, 1))));
}

void TestLosslessJpeg::editsReturnTheBlocks_data()
{
    QTest::addColumn<Coding>("coding");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("edits");

    const QStringList fourRight(4, "rotateRight");
    const QStringList fourLeft(4, "rotateLeft");
    QTest::newRow("4:2:0 baseline, four right turns")
        << Coding{Colour::YCbCr, 2, 2} << QSize(64, 48) << fourRight;
    QTest::newRow("4:2:0 progressive, four left turns")
        << Coding{Colour::YCbCr, 2, 2, true} << QSize(96, 64) << fourLeft;
    QTest::newRow("4:2:2 with restart markers, four right turns")
        << Coding{Colour::YCbCr, 2, 1, false, 1} << QSize(64, 48) << fourRight;
    QTest::newRow("4:4:0, two vertical flips")
        << Coding{Colour::YCbCr, 1, 2} << QSize(40, 64) << QStringList(2, "flipVertical");
    QTest::newRow("4:4:4 progressive, two horizontal flips")
        << Coding{Colour::YCbCr, 1, 1, true} << QSize(40, 24) << QStringList(2, "flipHorizontal");
    QTest::newRow("greyscale, four right turns")
        << Coding{Colour::Grey, 1, 1} << QSize(40, 24) << fourRight;
    QTest::newRow("CMYK, four left turns")
        << Coding{Colour::Cmyk, 1, 1} << QSize(40, 24) << fourLeft;
    // Only the edges an operation moves must be whole blocks.
    QTest::newRow("4:2:0 ragged right edge, right turn and back")
        << Coding{Colour::YCbCr, 2, 2} << QSize(50, 32) << QStringList{"rotateRight", "rotateLeft"};
    QTest::newRow("4:2:0 ragged bottom edge, two horizontal flips")
        << Coding{Colour::YCbCr, 2, 2} << QSize(64, 36) << QStringList(2, "flipHorizontal");
    QTest::newRow("4:2:0 camera-sized, four right turns")
        << Coding{Colour::YCbCr, 2, 2, false, 4} << QSize(1024, 768) << fourRight;
}

void TestLosslessJpeg::editsReturnTheBlocks()
{
    QFETCH(Coding, coding);
    QFETCH(QSize, size);
    QFETCH(QStringList, edits);

    const QString file = writeFixture("photo.jpg", size, coding);
    QVERIFY(!file.isEmpty());
    const QByteArray original = readAll(file);
    const auto before = JpegFixtures::readBlocks(original);
    QVERIFY(before);
    const QImage pixelsBefore = readPlain(file);

    for (const QString& edit : edits) {
        LogCapture log;
        QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)),
                 PhotoEditor::Outcome::written);
        QCOMPARE(log.lines(), QStringList({"✅ 图片变换保存成功: photo.jpg"}));
        // The coding stays as it was after every step.
        const auto step = JpegFixtures::readBlocks(readAll(file));
        QVERIFY(step);
        QCOMPARE(step->coefficients.size(), before->coefficients.size());
        QCOMPARE(step->progressive, before->progressive);
    }

    const QByteArray after = readAll(file);
    const auto blocks = JpegFixtures::readBlocks(after);
    QVERIFY(blocks);
    QVERIFY2(*blocks == *before, "the compressed blocks changed");
    QVERIFY2(readPlain(file) == pixelsBefore, "the decoded pixels changed");
    // The coded data is the same; only restart markers, which the new file does not
    // carry, may make the old one longer.
    const qsizetype grown = after.size() - original.size();
    QVERIFY2(grown <= 16 && (coding.restartRows > 0 || grown >= -16),
             qPrintable(QStringLiteral("%1 -> %2 bytes").arg(original.size()).arg(after.size())));
}

void TestLosslessJpeg::unalignedEdgesAreNeverTrimmed_data()
{
    QTest::addColumn<Coding>("coding");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("edit");

    QTest::newRow("4:2:0 ragged bottom, right turn")
        << Coding{Colour::YCbCr, 2, 2} << QSize(50, 30) << "rotateRight";
    QTest::newRow("4:2:0 ragged right, horizontal flip")
        << Coding{Colour::YCbCr, 2, 2, true} << QSize(50, 30) << "flipHorizontal";
    QTest::newRow("4:2:2 ragged bottom, vertical flip")
        << Coding{Colour::YCbCr, 2, 1} << QSize(64, 44) << "flipVertical";
    QTest::newRow("greyscale ragged right, left turn")
        << Coding{Colour::Grey, 1, 1} << QSize(44, 40) << "rotateLeft";
    QTest::newRow("CMYK ragged bottom, right turn")
        << Coding{Colour::Cmyk, 1, 1} << QSize(40, 44) << "rotateRight";
}

void TestLosslessJpeg::unalignedEdgesAreNeverTrimmed()
{
    QFETCH(Coding, coding);
    QFETCH(QSize, size);
    QFETCH(QString, edit);

    const QString file = writeFixture("ragged.jpg", size, coding);
    QVERIFY(!file.isEmpty());
    const QImage expected =
        *ImageTransformer::applyTransform(readPlain(file), transformNamed(edit));
    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)), PhotoEditor::Outcome::written);
    QCOMPARE(log.lines(), QStringList({"✅ 图片变换保存成功: ragged.jpg"}));

    const QImage edited = readPlain(file);
    QCOMPARE(edited.size(), expected.size());
    // Every edge, the ragged one included, shows what it showed before, up to the noise
    // of coding the picture again; a block left behind would show another quadrant's
    // colour and differ by a hundred levels and more.
    const int band = 8;
    const QRect bands[4] = {
        QRect(0, 0, edited.width(), band), QRect(0, edited.height() - band, edited.width(), band),
        QRect(0, 0, band, edited.height()), QRect(edited.width() - band, 0, band, edited.height())};
    for (const QRect& r : bands) {
        const double mean = meanDifference(edited.copy(r), expected.copy(r));
        QVERIFY2(mean < 12, qPrintable(QStringLiteral("mean difference %1 at %2,%3 %4x%5")
                                           .arg(mean)
                                           .arg(r.x())
                                           .arg(r.y())
                                           .arg(r.width())
                                           .arg(r.height())));
    }
}

void TestLosslessJpeg::editsFollowTheOrientation_data()
{
    QTest::addColumn<quint32>("orientation");
    QTest::addColumn<QString>("edit");
    for (quint32 orientation = 1; orientation <= 8; ++orientation)
        for (const char* edit : {"rotateLeft", "rotateRight", "flipHorizontal", "flipVertical"})
            QTest::addRow("orientation %u %s", orientation, edit) << orientation << QString(edit);
}

void TestLosslessJpeg::editsFollowTheOrientation()
{
    QFETCH(quint32, orientation);
    QFETCH(QString, edit);

    // 4:4:4, which the decoding path would not write back, shows which path was taken.
    const QImage upright = quadrantImage(QSize(64, 48));
    const QString file = m_dir.filePath("oriented.jpg");
    QVERIFY(writeBytes(file, JpegFixtures::encode(storedForOrientation(upright, orientation),
                                                  Coding{Colour::YCbCr, 1, 1})));
    QVERIFY(setExif(file, {{"Exif.Image.Orientation", std::to_string(orientation)}}));

    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)), PhotoEditor::Outcome::written);
    const QImage expected = *ImageTransformer::applyTransform(upright, transformNamed(edit));
    const QImage stored = readPlain(file);
    QCOMPARE(stored.size(), expected.size());
    QCOMPARE(quadrantCode(stored), quadrantCode(expected));
    QCOMPARE(exifValue(file, "Exif.Image.Orientation"), std::string("1"));
    const auto blocks = JpegFixtures::readBlocks(readAll(file));
    QVERIFY(blocks);
    QCOMPARE(blocks->samplingFactors, std::vector<int>(6, 1));
}

void TestLosslessJpeg::metadataAsForEveryEdit()
{
    const QString file = m_dir.filePath("meta.jpg");
    QImage stored = storedForOrientation(quadrantImage(QSize(64, 48)), 6);
    stored.setColorSpace(QColorSpace::AdobeRgb);
    QVERIFY(writeImage(file, stored, "jpeg"));
    QVERIFY(setExif(file, {{"Exif.Image.Orientation", "6"},
                           {"Exif.Image.Make", "Orvanta"},
                           {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"},
                           {"Exif.Photo.PixelXDimension", "48"},
                           {"Exif.Photo.PixelYDimension", "64"}}));
    QVERIFY(addExifThumbnail(file));
    const auto original = JpegFixtures::readBlocks(readAll(file));
    QVERIFY(original);

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QCOMPARE(exifValue(file, "Exif.Image.Make"), std::string("Orvanta"));
    QCOMPARE(exifValue(file, "Exif.Photo.DateTimeOriginal"), std::string("2024:05:01 10:11:12"));
    QCOMPARE(exifValue(file, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(exifValue(file, "Exif.Photo.PixelXDimension"), std::string("48"));
    QCOMPARE(exifValue(file, "Exif.Photo.PixelYDimension"), std::string("64"));
    // The embedded thumbnail is made again: it shows the turned picture.
    const auto thumbnail = orv::ImageIO::embeddedThumbnail(file);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->size(), QSize(24, 32));
    QCOMPARE(quadrantCode(*thumbnail), QString("BRWG"));
    const QImage edited = readPlain(file);
    QCOMPARE(edited.size(), QSize(48, 64));
    QCOMPARE(quadrantCode(edited), QString("BRWG"));
    QCOMPARE(QImageReader(file).read().colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
    QVERIFY(!QFile::exists(PhotoEditor::backupPath(file)));

    // Shown upright that took a half turn of the stored blocks; two more right turns
    // complete the full turn and give back the blocks the camera wrote.
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QVERIFY(JpegFixtures::readBlocks(readAll(file)) == original);
}

void TestLosslessJpeg::damagedStreamsAreRefused_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("movesBlocks");
    for (const NamedCoding& coding : kDamageCodings) {
        for (const QSize& size : kDamageShapes) {
            const QByteArray whole =
                JpegFixtures::encode(JpegFixtures::detailedImage(size), coding.coding);
            const bool moves = quarterTurnMovesBlocks(size, coding.coding);
            QTest::addRow("%s %dx%d, whole", coding.name, size.width(), size.height())
                << whole << false << moves;
            QTest::addRow("%s %dx%d, cut short", coding.name, size.width(), size.height())
                << cutShort(whole) << true << moves;
            QTest::addRow("%s %dx%d, corrupt scan", coding.name, size.width(), size.height())
                << withCorruptJpegScan(whole) << true << moves;
        }
    }
}

void TestLosslessJpeg::damagedStreamsAreRefused()
{
    // Moving blocks reads every coefficient; where the stream ends early or does not decode,
    // the library warns and fills in, and that must not be written as the photo.
    // A picture whose blocks cannot move is declined before its blocks are read; the edit
    // then decodes it, and the damage check before that decode refuses it.
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, damaged);
    QFETCH(bool, movesBlocks);
    QVERIFY(!jpeg.isEmpty());
    QString damage;
    const auto moved = orv::JpegLosslessTransform::apply(
        jpeg, orv::JpegLosslessTransform::Operation::rotate90, &damage);
    QCOMPARE(moved.has_value(), !damaged && movesBlocks);
    QCOMPARE(!damage.isEmpty(), damaged && movesBlocks);
    QCOMPARE(orv::PictureDamage::ofBytes(jpeg).has_value(), damaged);

    const QString file = m_dir.filePath("p.jpg");
    QVERIFY(writeBytes(file, jpeg));
    damage.clear();
    const auto edited =
        LosslessJpegEdit::transformedFile(file, ImageTransform::rotateRight(), &damage);
    QCOMPARE(edited.has_value(), !damaged && movesBlocks);
    QCOMPARE(!damage.isEmpty(), damaged && movesBlocks);
    const QSize before = readPlain(file).size();
    const PhotoEditor::EditResult result =
        PhotoEditor::transformFile(file, ImageTransform::rotateRight());
    QCOMPARE(result.outcome,
             damaged ? PhotoEditor::Outcome::refused : PhotoEditor::Outcome::written);
    if (damaged) {
        QCOMPARE(result.cause.kind, FailureCause::Kind::damaged);
        QCOMPARE(readAll(file), jpeg);
    } else {
        QCOMPARE(readPlain(file).size(), before.transposed());
    }
}

void TestLosslessJpeg::quirksStayLosslessDamageIsRefused_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("movesBlocks");
    using namespace JpegFixtures;
    const QByteArray stray("\x01\x02\x03", 3);
    const QByteArray zeros(3, '\0');
    for (const NamedCoding& named : kDamageCodings) {
        // A CMYK file carries an Adobe segment where the others carry the JFIF one.
        if (named.coding.colour == Colour::Cmyk)
            continue;
        for (const QSize& size :
             {QSize(640, 480), QSize(120, 80), QSize(121, 80), QSize(121, 81), QSize(360, 640)}) {
            const QByteArray whole = encode(detailedImage(size), named.coding);
            const QByteArray strayBeforeTables = withBytesBeforeMarker(whole, 0xDB, stray);
            const QByteArray jfif201 = withJfifRevision(whole, 2, 1);
            const bool moves = quarterTurnMovesBlocks(size, named.coding);
            const QByteArray name = QStringLiteral("%1 %2x%3")
                                        .arg(named.name)
                                        .arg(size.width())
                                        .arg(size.height())
                                        .toUtf8();
            const auto add = [&](const char* what, const QByteArray& jpeg, bool damaged) {
                QTest::addRow("%s, %s", name.constData(), what) << jpeg << damaged << size << moves;
            };
            // Quirks: every decoder reads every pixel as it was written.
            add("stray bytes before the tables", strayBeforeTables, false);
            add("stray bytes before the scan", withBytesBeforeMarker(whole, 0xDA, stray), false);
            add("padded before the end", withBytesBeforeEnd(whole, zeros), false);
            add("JFIF 2.01", jfif201, false);
            add("every quirk",
                withBytesBeforeEnd(withBytesBeforeMarker(jfif201, 0xDB, stray), zeros), false);
            const QByteArray adobe = withAdobeTransform(whole, 3);
            add("Adobe transform code 3", adobe, false);
            add("bad ICC marker", withBadIccMarker(whole), false);
            // Damage, whatever the header says.
            add("cut short", cutShort(whole), true);
            add("cut short after stray bytes", cutShort(strayBeforeTables), true);
            add("cut short, JFIF 2.01", cutShort(jfif201), true);
            add("corrupt scan, Adobe transform code 3", withCorruptJpegScan(adobe), true);
            add("corrupt scan", withCorruptJpegScan(whole), true);
            add("corrupt scan, padded", withBytesBeforeEnd(withCorruptJpegScan(whole), zeros),
                true);
        }
    }
}

void TestLosslessJpeg::quirksStayLosslessDamageIsRefused()
{
    // One rule on every path: the check, the turn on the compressed blocks and the crop that
    // decodes and encodes. A quirk neither stops an edit nor costs a turn its losslessness.
    // A picture whose blocks cannot move is turned by decoding it, under the same rule.
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, damaged);
    QFETCH(QSize, size);
    QFETCH(bool, movesBlocks);
    QVERIFY(!jpeg.isEmpty());
    QCOMPARE(orv::PictureDamage::ofBytes(jpeg).has_value(), damaged);

    std::optional<JpegFixtures::Blocks> turned;
    if (!damaged && movesBlocks) {
        turned = jpegtranQuarterTurn(jpeg, m_dir.path());
        if (!turned)
            QSKIP("jpegtran is not installed (libjpeg-turbo-progs)");
    }
    QString damage;
    const auto moved = orv::JpegLosslessTransform::apply(
        jpeg, orv::JpegLosslessTransform::Operation::rotate90, &damage);
    QCOMPARE(moved.has_value(), !damaged && movesBlocks);
    // Blocks that cannot move may be declined before the scans are read, or, where a quirk
    // made the header warn, after the damage is found: either way the edit refuses it below.
    if (movesBlocks || !damaged)
        QCOMPARE(!damage.isEmpty(), damaged);
    if (moved)
        QVERIFY2(sameBlocks(JpegFixtures::readBlocks(moved->jpeg), turned),
                 "the turn is not the one jpegtran makes");

    const QString file = m_dir.filePath("p.jpg");
    QVERIFY(writeBytes(file, jpeg));
    LogCapture log;
    PhotoEditor::EditResult result =
        PhotoEditor::transformFile(file, ImageTransform::rotateRight());
    if (damaged) {
        QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::damaged);
        QCOMPARE(readAll(file), jpeg);
    } else if (movesBlocks) {
        QCOMPARE(result.outcome, PhotoEditor::Outcome::written);
        QVERIFY2(sameBlocks(JpegFixtures::readBlocks(readAll(file)), turned),
                 "the photo was coded again");
    } else {
        QCOMPARE(result.outcome, PhotoEditor::Outcome::written);
        QCOMPARE(readPlain(file).size(), size.transposed());
    }

    QVERIFY(writeBytes(file, jpeg));
    result = PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0.25, 0.25, 0.5, 0.5)));
    if (damaged) {
        QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::damaged);
        QCOMPARE(readAll(file), jpeg);
        QVERIFY(!QFile::exists(PhotoEditor::backupPath(file)));
    } else {
        QCOMPARE(result.outcome, PhotoEditor::Outcome::written);
        QCOMPARE(readPlain(file).size(),
                 ImageTransformer::cropPixelRect(QRectF(0.25, 0.25, 0.5, 0.5), size).size());
        QVERIFY(QFile::remove(PhotoEditor::backupPath(file)));
    }
}

void TestLosslessJpeg::reencodingKeepsTheCoding_data()
{
    QTest::addColumn<Coding>("coding");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("edits");
    const QStringList fourTurns{"rotateRight", "rotateRight", "rotateRight", "rotateRight"};
    // Sides that are no whole number of blocks: every turn decodes and codes again.
    QTest::newRow("4:4:4 progressive, four turns")
        << Coding{Colour::YCbCr, 1, 1, true} << QSize(121, 81) << fourTurns;
    QTest::newRow("CMYK, four turns") << Coding{Colour::Cmyk, 1, 1} << QSize(121, 81) << fourTurns;
    QTest::newRow("greyscale, four turns")
        << Coding{Colour::Grey, 1, 1} << QSize(121, 81) << fourTurns;
    QTest::newRow("4:2:2 with restart markers, turns and mirrors")
        << Coding{Colour::YCbCr, 2, 1, false, 1} << QSize(121, 81)
        << QStringList{"rotateLeft", "flipHorizontal", "rotateRight", "flipHorizontal"};
    QTest::newRow("4:4:4 progressive, crop")
        << Coding{Colour::YCbCr, 1, 1, true} << QSize(128, 96) << QStringList{"crop"};
    QTest::newRow("CMYK, crop") << Coding{Colour::Cmyk, 1, 1} << QSize(128, 96)
                                << QStringList{"crop"};
}

void TestLosslessJpeg::reencodingKeepsTheCoding()
{
    // Where the blocks cannot move, the picture is coded again as it was coded: colour model
    // (with the Adobe segment of a CMYK file), sampling, scans, restart interval and
    // quantisation tables stay, so that turning a photo four times costs little.
    QFETCH(Coding, coding);
    QFETCH(QSize, size);
    QFETCH(QStringList, edits);
    const QString file = writeFixture("coded.jpg", size, coding);
    QVERIFY(!file.isEmpty());
    const auto header = JpegFixtures::readHeader(readAll(file));
    QVERIFY(header);
    QImage expected = readPlain(file);
    LogCapture log;
    for (const QString& edit : edits) {
        QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)),
                 PhotoEditor::Outcome::written);
        expected = *ImageTransformer::applyTransform(expected, transformNamed(edit));
        const auto now = JpegFixtures::readHeader(readAll(file));
        QVERIFY(now);
        QCOMPARE(now->colourSpace, header->colourSpace);
        QCOMPARE(now->samplingFactors, header->samplingFactors);
        QCOMPARE(now->progressive, header->progressive);
        QCOMPARE(now->restartInterval, header->restartInterval);
        QCOMPARE(now->adobeSegment, header->adobeSegment);
        QVERIFY2(now->quantTables == header->quantTables, "the quantisation tables stay");
    }
    const QImage edited = readPlain(file);
    QCOMPARE(edited.size(), expected.size());
    // Every pixel shows what it showed, up to the noise of coding this detailed picture
    // again; a block out of place would differ by a hundred levels and more. What the four
    // turns cost in PSNR, beside ImageMagick, bench_edits measures.
    const double mean = meanDifference(edited, expected);
    QVERIFY2(mean < 12, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
}

QTEST_GUILESS_MAIN(TestLosslessJpeg)
#include "tst_losslessjpeg.moc"

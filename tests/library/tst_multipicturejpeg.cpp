// Multi-picture JPEGs (an Ultra HDR photo with its gain map, a camera JPEG with its large
// preview, a stereo MPO) turn, mirror and crop as a whole: afterwards another reader of the
// index finds every picture, each decodes, and each shows the edited photo at its own
// scale; the container directory names the new lengths, what follows the pictures stays,
// and a restore gives back the original bytes. A picture of a kind not known here is
// refused with the reason, and so is an index that contradicts itself or the container
// directory; a file that ends before the pictures its index lists is refused as damaged.

#include "EditFixtures.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "MultiPictureFixtures.h"
#include "TransformFixtures.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"
#include "platform/PictureTrailer.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace EditFixtures;
using namespace MultiPictureFixtures;

namespace {

// The three layouts make() can build; each decides what kind of further picture follows the
// primary.
enum class Shape { ultraHdr, cameraPreview, stereo };

// Decodes JPEG bytes exactly as stored. Auto-transform is off, so any orientation tag is ignored,
// which lets tests see whether the edit turned the pixels themselves.
QImage decodePlain(const QByteArray& jpeg)
{
    // QBuffer needs a non-const QByteArray, hence the copy.
    QByteArray copy = jpeg;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    return reader.read();
}

// The mean difference of the grey levels of two pictures, `b` scaled to `a`'s size.
double meanGreyDifference(const QImage& a, const QImage& b)
{
    // Both images are compared in grey at a's size, and the sum of absolute differences is
    // averaged over a's pixels: a 64x48 pair differing by 2 everywhere gives 2.0.
    const QImage x = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage y = b.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_Grayscale8);
    qint64 total = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            total += qAbs(int(x.constScanLine(row)[col]) - int(y.constScanLine(row)[col]));
    // The result is in grey levels per pixel, which the tests bound by 8 or 10.
    return double(total) / (x.width() * x.height());
}

// Whether the grey levels at the centres of the four quadrants match, up to coding noise.
bool sameQuadrants(const QImage& a, const QImage& b)
{
    // Samples one pixel at the centre of each quadrant, e.g. (16,12), (48,12), (16,36) and (48,36)
    // for 64x48. This catches a wrong turn or mirror that a mean difference could miss.
    const auto centres = [](const QImage& image) {
        const int w = image.width(), h = image.height();
        return QList<int>{qGray(image.pixel(w / 4, h / 4)), qGray(image.pixel(3 * w / 4, h / 4)),
                          qGray(image.pixel(w / 4, 3 * h / 4)),
                          qGray(image.pixel(3 * w / 4, 3 * h / 4))};
    };
    const QList<int> x = centres(a), y = centres(b);
    // Any sample more than 24 grey levels off counts as a different layout.
    for (int i = 0; i < 4; ++i)
        if (qAbs(x[i] - y[i]) > 24)
            return false;
    return true;
}

// Everything a test needs from make(): the file bytes, the picture as shown, and the shown sizes
// of the further pictures in index order.
struct Made {
    QByteArray file;
    QImage upright;            // what the photo shows
    QList<QSize> uprightSizes; // of the further pictures, as shown
};

// Coding with the given luma sampling factors, 2x2 by default; the camera preview uses 2x1, so its
// file mixes samplings.
JpegFixtures::Coding colour(int h = 2, int v = 2)
{
    JpegFixtures::Coding coding;
    coding.lumaH = h;
    coding.lumaV = v;
    return coding;
}

// A photo of `shape` that shows a picture of `upright` size under `orientation`; its further
// pictures show the same picture at their own scale, stored turned as the primary is.
Made make(Shape shape, QSize upright, quint16 orientation, const QByteArray& after = {})
{
    Made made;
    made.upright = brightnessImage(upright);
    // Scales the shown picture to a size, then stores it so that applying the orientation shows it
    // upright; every picture is stored turned as the primary is.
    const auto stored = [&](QSize size) {
        return storedForOrientation(made.upright.scaled(size), orientation);
    };
    QByteArray primary = JpegFixtures::encode(stored(upright), colour());
    QList<Further> further;
    // The primary's EXIF carries the orientation; for Ultra HDR, the XMP container directory is
    // added to the same segments.
    QByteArray primarySegments = exifSegment(orientation);
    switch (shape) {
    case Shape::ultraHdr: {
        // The gain map is half size, each side rounded: 64x48 gives 32x24, and 121x81 gives 61x41.
        const QSize gainSize = upright / 2;
        JpegFixtures::Coding grey;
        // The gain map is a single-channel JPEG.
        grey.colour = JpegFixtures::Colour::Grey;
        const QByteArray gain =
            withSegments(JpegFixtures::encode(stored(gainSize), grey), xmpSegment(gainMapXmp()));
        // A motion photo's directory lists its video too, which no index does.
        QList<ContainerItem> video;
        // A video item is listed only when bytes follow the pictures, with their length.
        if (!after.isEmpty())
            video << ContainerItem{"video/mp4", "MotionPhoto", after.size()};
        // The directory is built from the gain map's full length, so the directory and the index
        // agree on the further pictures.
        primarySegments += xmpSegment(ultraHdrPrimaryXmp(gain.size(), video));
        further << Further{gain, kUndefined};
        made.uprightSizes << gainSize;
        break;
    }
    case Shape::cameraPreview: {
        // The preview is three quarters of the size: 96x64 gives 72x48.
        const QSize previewSize = upright * 3 / 4;
        // The preview has its own EXIF giving its stored size, so after an edit the test can check
        // that those dimensions match the pixels.
        further << Further{withSegments(JpegFixtures::encode(stored(previewSize), colour(2, 1)),
                                        exifSegment(orientation, stored(previewSize).size())),
                           kPreview};
        made.uprightSizes << previewSize;
        break;
    }
    case Shape::stereo:
        // The stereo view has the primary's size and its own EXIF.
        further << Further{withSegments(JpegFixtures::encode(stored(upright), colour()),
                                        exifSegment(orientation, stored(upright).size())),
                           kDisparity};
        made.uprightSizes << upright;
        break;
    }
    // The index is written last, over the finished primary, and any bytes in after go behind the
    // pictures.
    made.file = withIndex(withSegments(primary, primarySegments), further, after);
    return made;
}

// Finds a 4-byte pattern in big-endian form and accepts it only if "MM" lies within 100 bytes
// around it, reading the value high byte first 8 bytes on. Otherwise it reads the byte-swapped
// pattern low byte first. No match gives 1.
quint16 orientationOf(const QByteArray& jpeg)
{
    const qsizetype at = jpeg.indexOf(QByteArray("\x01\x12\x00\x03", 4));
    if (at >= 0 && jpeg.mid(at - 100, 200).contains("MM"))
        return quint16(uchar(jpeg[at + 8]) << 8 | uchar(jpeg[at + 9]));
    const qsizetype little = jpeg.indexOf(QByteArray("\x12\x01\x03\x00", 4));
    if (little >= 0)
        return quint16(uchar(jpeg[little + 9]) << 8 | uchar(jpeg[little + 8]));
    return 1;
}

} // namespace

// Lets Shape travel through QTest data columns.
Q_DECLARE_METATYPE(Shape)

class TestMultiPictureJpeg : public QObject {
    Q_OBJECT

private slots:
    void editsEveryPicture_data();
    void editsEveryPicture();
    void restoreGivesBackTheOriginal_data();
    void restoreGivesBackTheOriginal();
    void unknownPicturesAreRefused_data();
    void unknownPicturesAreRefused();
    void contradictoryIndexIsRefused_data();
    void contradictoryIndexIsRefused();
    void cutShortFileIsRefusedAsDamaged_data();
    void cutShortFileIsRefusedAsDamaged();
};

void TestMultiPictureJpeg::editsEveryPicture_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QSize>("size"); // as shown
    QTest::addColumn<quint16>("orientation");
    QTest::addColumn<QString>("transform");
    // "Off the grid" sizes are not multiples of the 16-pixel blocks of 2x2-sampled coding.
    // Orientation 6 is a quarter turn, so those files' shown sizes are their stored sizes
    // transposed.
    const struct {
        const char* name;
        Shape shape;
        QSize size;
        quint16 orientation;
    } files[] = {
        {"ultra hdr on the block grid", Shape::ultraHdr, {64, 48}, 1},
        {"ultra hdr off the block grid", Shape::ultraHdr, {66, 46}, 1},
        {"ultra hdr shown turned", Shape::ultraHdr, {48, 64}, 6},
        {"ultra hdr off the grid shown turned", Shape::ultraHdr, {46, 66}, 6},
        {"camera jpeg with a preview", Shape::cameraPreview, {96, 64}, 1},
        {"camera jpeg with a preview shown turned", Shape::cameraPreview, {64, 96}, 6},
        {"stereo mpo", Shape::stereo, {64, 48}, 1},
        {"stereo mpo off the grid", Shape::stereo, {70, 50}, 1},
        {"ultra hdr odd 121x81", Shape::ultraHdr, {121, 81}, 1},
        {"ultra hdr portrait 360x640 shown turned", Shape::ultraHdr, {360, 640}, 6},
        {"camera jpeg with a preview 120x80", Shape::cameraPreview, {120, 80}, 1},
    };
    // Each of the 11 files is crossed with the 5 edits, giving 55 rows.
    for (const auto& file : files)
        for (const char* transform :
             {"rotateRight", "rotateLeft", "flipHorizontal", "flipVertical", "crop"})
            QTest::addRow("%s, %s", file.name, transform)
                << file.shape << file.size << file.orientation << QString(transform);
}

void TestMultiPictureJpeg::editsEveryPicture()
{
    QFETCH(Shape, shape);
    QFETCH(QSize, size);
    QFETCH(quint16, orientation);
    QFETCH(QString, transform);
    // Every row has bytes after the pictures, so every row checks that they survive.
    const QByteArray trailer("video that a motion photo keeps after its pictures");
    const Made made = make(shape, size, orientation, trailer);
    // The index lists the primary plus each further picture.
    QCOMPARE(readIndex(made.file)->size(), made.uprightSizes.size() + 1);
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.jpg");
    QVERIFY(writeBytes(file, made.file));

    LogCapture log;
    const ImageTransform edit = transformNamed(transform);
    QCOMPARE(PhotoEditor::transformFile(file, edit), PhotoEditor::Outcome::written);
    const QByteArray after = readAll(file);
    // The expected result is the edit applied to the upright picture, so every stored picture,
    // read without orientation, must look like it.
    const QImage expected = *ImageTransformer::applyTransform(made.upright, edit);

    QVERIFY2(after.endsWith(trailer), "what follows the pictures stays");
    const auto entries = readIndex(after);
    QVERIFY2(entries, "the index is found and points inside the file");
    QCOMPARE(entries->size(), made.uprightSizes.size() + 1);
    // The first entry's size must equal where the primary ends, as pictureEnd finds it from the
    // bytes.
    const auto primaryEnd = orv::PictureTrailer::pictureEnd(after);
    QVERIFY(primaryEnd);
    QCOMPARE(entries->first().size, *primaryEnd);
    const QByteArray primaryBytes = after.first(*primaryEnd);
    const QImage primary = decodePlain(primaryBytes);
    QCOMPARE(primary.size(), expected.size());
    // The edit is expected to reset orientation to 1 and turn the pixels themselves; decodePlain
    // ignores orientation, so the size check relies on this.
    QCOMPARE(orientationOf(primaryBytes), quint16(1));
    QVERIFY(sameQuadrants(primary, expected));
    QVERIFY2(meanGreyDifference(primary, expected) < 8, "the primary shows the edited photo");

    // Further pictures must follow one another with no gap: each starts where the previous one
    // ended, and each is a whole JPEG from start marker to end marker.
    qsizetype end = *primaryEnd;
    for (qsizetype i = 1; i < entries->size(); ++i) {
        const Entry& entry = entries->at(i);
        QCOMPARE(entry.offset, end);
        const QByteArray bytes = after.mid(entry.offset, entry.size);
        QVERIFY(bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9"));
        end = entry.offset + entry.size;
        const QImage picture = decodePlain(bytes);
        QVERIFY2(!picture.isNull(), "every picture decodes");
        QCOMPARE(orientationOf(bytes), quint16(1));
        // make() gives the gain map no EXIF, so the EXIF size check applies only to previews and
        // stereo views.
        if (shape != Shape::ultraHdr)
            QCOMPARE(exifDimensions(bytes), picture.size());
        const QSize before = made.uprightSizes[i - 1];
        QSize want;
        // Turns and mirrors keep each picture's scale; a quarter turn transposes it, so a 32x24
        // gain map becomes 24x32.
        if (!edit.isCrop()) {
            want = edit.kind() == ImageTransform::Kind::rotateLeft ||
                           edit.kind() == ImageTransform::Kind::rotateRight
                       ? before.transposed()
                       : before;
        } else if (shape == Shape::cameraPreview) {
            // Made again from the cropped photo, as large as the old preview allows.
            want =
                expected.size().scaled(before.expandedTo(before.transposed()), Qt::KeepAspectRatio);
            // The rebuilt preview is never larger than the crop: a 72x48 preview gives a 72x72
            // bound, so a 40x30 crop would scale up to 72x54 and is cut back to 40x30.
            if (want.width() > expected.width())
                want = expected.size();
        } else {
            // Otherwise each picture keeps its ratio to the primary on each axis: the 32x24 gain
            // map of a 64x48 photo cropped to 40x30 should be 20x15.
            want = QSize(qRound(double(expected.width()) * before.width() / size.width()),
                         qRound(double(expected.height()) * before.height() / size.height()));
        }
        // One pixel of slack either way absorbs rounding.
        QVERIFY2(qAbs(picture.width() - want.width()) <= 1 &&
                     qAbs(picture.height() - want.height()) <= 1,
                 qPrintable(QStringLiteral("picture %1 is %2x%3, not %4x%5")
                                .arg(i)
                                .arg(picture.width())
                                .arg(picture.height())
                                .arg(want.width())
                                .arg(want.height())));
        QVERIFY2(sameQuadrants(picture, expected),
                 qPrintable(QStringLiteral("picture %1 shows another part of the photo").arg(i)));
        QVERIFY2(meanGreyDifference(picture, expected) < 10,
                 "each picture shows the edited photo at its own scale");
    }
    // The trailer is exactly what remains after the last picture.
    QCOMPARE(end + trailer.size(), after.size());
    if (shape == Shape::ultraHdr)
        QCOMPARE(containerLengths(after), QList<qsizetype>({entries->at(1).size, trailer.size()}));
}

void TestMultiPictureJpeg::restoreGivesBackTheOriginal_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<quint16>("orientation");
    QTest::newRow("ultra hdr") << Shape::ultraHdr << quint16(6);
    QTest::newRow("camera jpeg with a preview") << Shape::cameraPreview << quint16(1);
    QTest::newRow("stereo mpo") << Shape::stereo << quint16(1);
}

void TestMultiPictureJpeg::restoreGivesBackTheOriginal()
{
    QFETCH(Shape, shape);
    QFETCH(quint16, orientation);
    // 66x46 lies off the block grid, and three edits are applied in a row.
    const Made made = make(shape, QSize(66, 46), orientation, "after");
    QTemporaryDir dir;
    const QString file = dir.filePath("restored.jpg");
    QVERIFY(writeBytes(file, made.file));
    LogCapture log;
    for (const char* edit : {"crop", "rotateRight", "flipVertical"})
        QCOMPARE(PhotoEditor::transformFile(file, transformNamed(edit)),
                 PhotoEditor::Outcome::written);
    // The backup holds the bytes from before the first edit, not those left by a later one.
    QCOMPARE(readAll(PhotoEditor::backupPath(file)), made.file);
    QVERIFY(PhotoEditor::restoreFromBackup(file).restored);
    // Restoring brings back the original bytes exactly.
    QCOMPARE(readAll(file), made.file);
}

void TestMultiPictureJpeg::unknownPicturesAreRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QByteArray primary = JpegFixtures::encode(brightnessImage({64, 48}), colour());
    const QByteArray other = JpegFixtures::encode(brightnessImage({32, 24}), colour());
    // The reason quotes the type the index gives; the second file's further picture has no
    // gain-map XMP to say what it is.
    QTest::newRow("a panorama frame")
        << withIndex(primary, {Further{other, kPanorama}})
        << "it holds a further picture of a kind Orvanta does not know (multi-picture type "
           "0x020001)";
    QTest::newRow("an undefined picture that says nothing of itself")
        << withIndex(primary, {Further{other, kUndefined}})
        << "it holds a further picture of a kind Orvanta does not know (multi-picture type "
           "0x000000)";
}

void TestMultiPictureJpeg::unknownPicturesAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // A turn and a crop must be refused the same way.
    for (const char* edit : {"rotateRight", "crop"}) {
        QTemporaryDir dir;
        const QString file = dir.filePath("mpo.jpg");
        QVERIFY(writeBytes(file, content));
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(file, transformNamed(edit));
        QVERIFY2(result == PhotoEditor::Outcome::refused, edit);
        // Both the kind of cause and its reason text must match.
        QCOMPARE(result.cause, (FailureCause{FailureCause::Kind::indexedPictures, reason}));
        QCOMPARE(
            log.lines(),
            QStringList({"❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: " + file}));
        // The refused file stays byte for byte.
        QCOMPARE(readAll(file), content);
    }
}

namespace {

// Asks for a turn and a crop of a file holding `content`, which must both be refused with
// `cause` and the one console `line` (its path where "%1" stands): the file stays byte for
// byte, and no backup is made.
void verifyRefused(const QByteArray& content, const FailureCause& cause, const QString& line)
{
    // A fresh directory for each edit, so a file or backup left by the first edit cannot affect
    // the second's checks.
    for (const char* edit : {"rotateRight", "crop"}) {
        QTemporaryDir dir;
        const QString file = dir.filePath("mpo.jpg");
        QVERIFY(writeBytes(file, content));
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(file, transformNamed(edit));
        QVERIFY2(result == PhotoEditor::Outcome::refused, edit);
        QCOMPARE(result.cause, cause);
        QCOMPARE(log.lines(), QStringList({line.arg(file)}));
        QCOMPARE(readAll(file), content);
        QVERIFY2(!QFile::exists(PhotoEditor::backupPath(file)), "a refused crop makes no backup");
    }
}

// An Ultra HDR photo whose container directory gives its gain map a length `lengthError`
// bytes off and lists `more` after it; `after` follows the gain map. `gainMapSize` receives
// the gain map's true size.
QByteArray ultraHdrListing(qsizetype lengthError, const QList<ContainerItem>& more,
                           const QByteArray& after, qsizetype* gainMapSize)
{
    JpegFixtures::Coding grey;
    grey.colour = JpegFixtures::Colour::Grey;
    const QByteArray gain = withSegments(JpegFixtures::encode(brightnessImage({32, 24}), grey),
                                         xmpSegment(gainMapXmp()));
    *gainMapSize = gain.size();
    // The primary's directory claims the gain map length plus lengthError, so any nonzero error
    // makes the directory and the index disagree.
    const QByteArray primary =
        withSegments(JpegFixtures::encode(brightnessImage({64, 48}), colour()),
                     xmpSegment(ultraHdrPrimaryXmp(gain.size() + lengthError, more)));
    return withIndex(primary, {Further{gain, kUndefined}}, after);
}

} // namespace

void TestMultiPictureJpeg::contradictoryIndexIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QByteArray ultraHdr = make(Shape::ultraHdr, QSize(64, 48), 1).file;
    const QByteArray stereo = make(Shape::stereo, QSize(64, 48), 1).file;
    const QString counts = "its multi-picture index contradicts itself: NumberOfImages is %1, "
                           "but its entry list holds %2";
    // Each row changes one count against the other; the Ultra HDR and stereo files each hold two
    // pictures.
    QTest::newRow("NumberOfImages 1, two pictures listed")
        << withDeclaredPictures(ultraHdr, 1) << counts.arg(1).arg(2);
    QTest::newRow("NumberOfImages 3, two pictures listed")
        << withDeclaredPictures(stereo, 3) << counts.arg(3).arg(2);
    QTest::newRow("an entry list short of NumberOfImages")
        << withListedPictures(ultraHdr, 1) << counts.arg(2).arg(1);
    QTest::newRow("an entry list cut short by the end of its segment")
        << withIndexCutShort(stereo, 16)
        << "its multi-picture index is cut short: its entry list holds 2, but its segment ends "
           "after 1";

    const QString disagree = "its multi-picture index and its XMP container directory disagree "
                             "on the further pictures (the index: %1 bytes; the directory: %2 "
                             "bytes)";
    // gain receives the true gain-map size; with an error of 100, the directory gives gain + 100.
    qsizetype gain = 0;
    const QByteArray longer = ultraHdrListing(100, {}, {}, &gain);
    QTest::newRow("the directory gives the gain map another length")
        << longer << disagree.arg(gain).arg(gain + 100);
    const QByteArray depth = JpegFixtures::encode(brightnessImage({16, 12}), colour());
    // A depth map follows the gain map and is listed only in the directory, so the directory names
    // two lengths against the index's one.
    const QByteArray unlisted =
        ultraHdrListing(0, {ContainerItem{"image/jpeg", "Depth", depth.size()}}, depth, &gain);
    QTest::newRow("the directory lists a depth map that the index does not")
        << unlisted
        << disagree.arg(gain).arg(QString::number(gain) + ", " + QString::number(depth.size()));
}

void TestMultiPictureJpeg::contradictoryIndexIsRefused()
{
    // Edited as the index says, the pictures it leaves out would stay as they are behind the
    // edited photo, and readers that trust the other count or the directory would find them.
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    verifyRefused(content, {FailureCause::Kind::indexedPictures, reason},
                  "❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: %1");
}

void TestMultiPictureJpeg::cutShortFileIsRefusedAsDamaged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qsizetype>("listedEnd"); // where the index says its last picture ends
    const QByteArray ultraHdr = make(Shape::ultraHdr, QSize(64, 48), 1).file;
    // Dropping the last 100 bytes cuts into the gain map, while the index still lists pictures up
    // to the old end of the file.
    QTest::newRow("cut inside the gain map") << ultraHdr.chopped(100) << ultraHdr.size();
    const QByteArray stereo = make(Shape::stereo, QSize(64, 48), 1).file;
    // Keeping only the primary leaves the stereo view listed but absent.
    QTest::newRow("cut right after the first picture")
        << stereo.first(*orv::PictureTrailer::pictureEnd(stereo)) << stereo.size();
    const QByteArray primary = JpegFixtures::encode(brightnessImage({64, 48}), colour());
    const QByteArray preview = JpegFixtures::encode(brightnessImage({48, 36}), colour());
    const QByteArray two = withIndex(
        primary, {Further{preview, kPreview}, Further{primary, kDisparity}}, "motion video");
    // The last picture is a copy of the primary, and it ends just before the 12-byte trailer
    // "motion video". So the first further picture ends at the total size minus 12 minus the
    // primary's length. The cut falls halfway into that preview.
    const qsizetype firstEnds = two.size() - 12 - primary.size();
    QTest::newRow("cut inside the first of two further pictures")
        << two.first(firstEnds - preview.size() / 2) << two.size() - 12;
}

void TestMultiPictureJpeg::cutShortFileIsRefusedAsDamaged()
{
    // A download or copy that stopped early: what is there is whole, but the pictures the
    // index lists end past it. Written back, the cut would stand for good.
    QFETCH(QByteArray, content);
    QFETCH(qsizetype, listedEnd);
    // The reason names both the end the index lists and the file's real size.
    const QString cut = QString("the file is cut short: its multi-picture index lists pictures up "
                                "to byte %1, but the file ends at byte %2")
                            .arg(listedEnd)
                            .arg(content.size());
    // The kind is damaged rather than indexedPictures, and the console line ends with the reason
    // in brackets.
    verifyRefused(content, {FailureCause::Kind::damaged, cut},
                  "❌ 图片已损坏，未修改文件: %1 (" + cut + ")");
}

QTEST_GUILESS_MAIN(TestMultiPictureJpeg)
#include "tst_multipicturejpeg.moc"

// HEIC crops that keep what the file holds: the primary cut and coded again at its own depth,
// chroma and cost a pixel, its thumbnail made again at its size, its gain map cut at the same
// place at its own scale and still tied to it, EXIF, XMP and the colour profile carried; and
// the files a crop could not carry whole, refused untouched.

#include "EditFixtures.h"
#include "HeifFixtures.h"
#include "LogCapture.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"
#include "platform/HeifBoxes.h"
#include "platform/decoders/HeifHandles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <exiv2/exiv2.hpp>

using HeifFixtures::Layout;
using HeifFixtures::PhoneHeic;

namespace {

// Reads `bytes` bytes at `at` as an unsigned big-endian integer, as box fields are stored: bytes
// 00 00 01 2C with bytes = 4 give 300. Callers check the size before reading.
quint64 bigEndian(QByteArrayView data, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// The references of the file's 'iref' box, read here: type, from, to.
struct Reference {
    QByteArray type;
    quint32 from = 0;
    // Several ids can follow one source, as a grid's dimg reference lists each of its tiles.
    QList<quint32> to;
};

// Walks the entries after the 12-byte full-box header: each one is a 4-byte size, a 4-byte type,
// the source id, a 16-bit count and that many target ids. A version 0 thmb entry from 2 to 1 is 4
// + 4 + 2 + 2 + 2 = 14 bytes. The walk stops at the first entry that claims under 8 bytes or runs
// past the box, so a truncated box gives only the entries before it.
QList<Reference> referencesOf(const Layout& layout)
{
    const QByteArray iref = layout.metaBoxes.value("iref");
    QList<Reference> references;
    // A missing box reads as empty, which gives no references.
    if (iref.size() < 12)
        return references;
    // Byte 8 is the version: version 0 uses 16-bit item ids, any other 32-bit ones.
    const int idSize = iref.at(8) == 0 ? 2 : 4;
    qsizetype at = 12;
    while (at + 8 <= iref.size()) {
        const qsizetype size = qsizetype(bigEndian(iref, at, 4));
        if (size < 8 || at + size > iref.size())
            break;
        Reference reference{iref.mid(at + 4, 4), quint32(bigEndian(iref, at + 8, idSize)), {}};
        const int count = int(bigEndian(iref, at + 8 + idSize, 2));
        for (int i = 0; i < count; ++i)
            reference.to << quint32(bigEndian(iref, at + 10 + idSize + i * idSize, idSize));
        references << reference;
        at += size;
    }
    return references;
}

// The sources of every reference of `type` that points at `to`; thumbnails and auxiliary pictures
// point at their master, so this finds those of the primary.
QList<quint32> referring(const Layout& layout, const char* type, quint32 to)
{
    QList<quint32> found;
    for (const Reference& reference : referencesOf(layout))
        if (reference.type == type && reference.to.contains(to))
            found << reference.from;
    return found;
}

// The targets of the first reference of `type` from `from`, in stored order, which for a grid's
// dimg is its tiles; empty when there is none.
QList<quint32> referredFrom(const Layout& layout, const char* type, quint32 from)
{
    for (const Reference& reference : referencesOf(layout))
        if (reference.type == type && reference.from == from)
            return reference.to;
    return {};
}

// The primary item's id sits at byte 12, 16 or 32 bits wide by the version byte; a box under 14
// bytes gives 0.
quint32 primaryOf(const Layout& layout)
{
    const QByteArray pitm = layout.metaBoxes.value("pitm");
    return pitm.size() >= 14 ? quint32(bigEndian(pitm, 12, pitm.at(8) == 0 ? 2 : 4)) : 0;
}

// Associations hold 1-based property indexes, hence index - 1; an index outside the list gives an
// empty property.
QList<QByteArray> propertiesOf(const Layout& layout, quint32 item)
{
    QList<QByteArray> properties;
    for (int index : layout.associations.value(item))
        properties << layout.properties.value(index - 1);
    return properties;
}

// A property's type is its bytes 4 to 7, after the 4-byte size; the first match wins, and none
// gives an empty array.
QByteArray propertyOf(const Layout& layout, quint32 item, const char* type)
{
    for (const QByteArray& property : propertiesOf(layout, item))
        if (property.mid(4, 4) == type)
            return property;
    return {};
}

// What the item's coded pictures (the item itself, or a grid's tiles) cost a pixel coded.
// An encoder pads a picture to whole blocks (of 64 pixels at least), so that a thumbnail cut
// to a narrow strip codes many more pixels than it shows; counted by what is shown, a small
// picture's cost says more of its padding than of its coding.
double bitsPerPixel(const Layout& layout, quint32 item)
{
    // A grid's tiles, reached through dimg, stand in for the grid, since the pictures are coded in
    // them.
    QList<quint32> coded{item};
    if (layout.itemTypes.value(item) == "grid")
        coded = referredFrom(layout, "dimg", item);
    qint64 bytes = 0;
    qint64 pixels = 0;
    for (quint32 id : coded) {
        bytes += layout.itemData.value(id).size();
        const QByteArray ispe = propertyOf(layout, id, "ispe");
        // The ispe full box holds width at byte 12 and height at byte 16, after its version and
        // flags.
        if (ispe.size() >= 20)
            pixels += qint64(bigEndian(ispe, 12, 4)) * qint64(bigEndian(ispe, 16, 4));
    }
    // Example: 12000 bytes over a 64x64 tile give 8 * 12000 / 4096, about 23.4 bits a pixel; with
    // no size found the cost is 1e9.
    return pixels > 0 ? 8.0 * double(bytes) / double(pixels) : 1e9;
}

// The chroma format (0 to 3) and luma bit depth an item's coding says.
QPair<int, int> codingOf(const Layout& layout, quint32 item)
{
    // For a grid, its first tile's coding stands for the whole grid.
    quint32 coded = item;
    if (layout.itemTypes.value(item) == "grid")
        coded = referredFrom(layout, "dimg", item).value(0);
    const QByteArray hvcC = propertyOf(layout, coded, "hvcC");
    // The 8-byte box header plus the record's 23-byte fixed part must be present, else {-1, -1}.
    if (hvcC.size() < 8 + 23)
        return {-1, -1};
    // In the HEVC configuration record the low two bits of byte 16 are the chroma format and the
    // low three bits of byte 17 the luma depth less 8: 0 there means 8 bits.
    return {quint8(hvcC.at(8 + 16)) & 3, (quint8(hvcC.at(8 + 17)) & 7) + 8};
}

// Chooses which handle decoded reads: the primary, a thumbnail or an auxiliary picture.
enum class Picture { primary, thumbnail, auxiliary };

// A picture of the file as libheif shows it, turned by its transform properties: the primary,
// a thumbnail in colour or an auxiliary picture in grey, by its item.
QImage decoded(const QString& path, Picture picture = Picture::primary, quint32 id = 0)
{
    // Auxiliary pictures are read as one grey channel, the others as interleaved RGB.
    const bool grey = picture == Picture::auxiliary;
    // Any failure to open, find a handle or decode gives a null QImage, which callers check.
    const auto file = orv::openHeifFile(path);
    if (!file)
        return {};
    // Keeps the thumbnail or auxiliary handle that `handle` points at while it is decoded.
    orv::HeifHandle other;
    heif_image_handle* handle = file->primary.get();
    if (picture != Picture::primary) {
        heif_image_handle* raw = nullptr;
        // The id names the thumbnail or auxiliary item, looked up from the primary's handle.
        const heif_error status =
            grey ? heif_image_handle_get_auxiliary_image_handle(handle, id, &raw)
                 : heif_image_handle_get_thumbnail(handle, id, &raw);
        if (status.code != heif_error_Ok)
            return {};
        other.reset(raw);
        handle = other.get();
    }
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                          grey ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return {};
    orv::HeifImage image(raw);
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
    const int width = heif_image_get_width(image.get(), channel);
    const int height = heif_image_get_height(image.get(), channel);
    QImage pixels(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // The stride can exceed the row's width, so rows are copied one at a time: 3 bytes a pixel in
    // colour, 1 in grey.
    for (int y = 0; y < height; ++y)
        memcpy(pixels.scanLine(y), plane + y * stride, size_t(width) * (grey ? 1 : 3));
    return pixels;
}

// The mean colour of a 5x5 patch centred at `centre`.
QVector<double> patchMean(const QImage& image, QPoint centre)
{
    // Sums each channel over the 25 pixels and divides by 25; the centre must lie at least 2
    // pixels inside each edge. For a grey image the three channels are equal.
    QVector<double> sum(3, 0.0);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = image.pixelColor(centre + QPoint(dx, dy));
            sum[0] += c.red();
            sum[1] += c.green();
            sum[2] += c.blue();
        }
    for (double& value : sum)
        value /= 25;
    return sum;
}

// Whether `part` shows what `whole` shows at `keep`: the same size, and near each corner the
// same colours (within what coding the picture again may change).
bool showsRegion(const QImage& part, const QImage& whole, const QRect& keep, QString* why)
{
    // A size mismatch is reported before any colour is compared.
    if (part.size() != keep.size()) {
        *why = QStringLiteral("size %1x%2, not %3x%4")
                   .arg(part.width())
                   .arg(part.height())
                   .arg(keep.width())
                   .arg(keep.height());
        return false;
    }
    // A centre 4 pixels in keeps the 5x5 patch 2 to 6 pixels from each edge, inside the picture.
    const int inset = 4;
    const QList<QPoint> corners{{inset, inset},
                                {keep.width() - 1 - inset, inset},
                                {inset, keep.height() - 1 - inset},
                                {keep.width() - 1 - inset, keep.height() - 1 - inset}};
    for (const QPoint& corner : corners) {
        const auto got = patchMean(part, corner);
        // The same point in the whole picture, moved by the kept rectangle's corner: with keep at
        // (41, 40), the part's (4, 4) is compared with the whole's (45, 44).
        const auto want = patchMean(whole, corner + keep.topLeft());
        for (int c = 0; c < 3; ++c) {
            // A mean may drift by up to 14 of 255 a channel; neighbouring cells differ by far
            // more, so a cut off by a cell fails.
            if (std::abs(got[c] - want[c]) > 14) {
                *why = QStringLiteral("at (%1, %2) channel %3 is %4, not %5")
                           .arg(corner.x())
                           .arg(corner.y())
                           .arg(c)
                           .arg(got[c])
                           .arg(want[c]);
                return false;
            }
        }
    }
    return true;
}

// Builds a big-endian TIFF block of EXIF tags with the given orientation and pixel size; the crop
// test later expects orientation 1 and the kept size in these tags.
QByteArray tiffExif(quint16 orientation, QSize pixels)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Orvanta";
    exif["Exif.Image.Model"] = "Phone";
    exif["Exif.Image.Orientation"] = Exiv2::UShortValue(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:11:12";
    exif["Exif.Photo.PixelXDimension"] = Exiv2::ULongValue(quint32(pixels.width()));
    exif["Exif.Photo.PixelYDimension"] = Exiv2::ULongValue(quint32(pixels.height()));
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// The EXIF tags of an Exif item, as exiv2 reads them.
QMap<QString, QString> exifTags(const QByteArray& item)
{
    QMap<QString, QString> tags;
    if (item.size() < 8)
        return tags;
    // An Exif item starts with a 4-byte offset to its TIFF header, counted from the end of that
    // field; an "Exif\0\0" marker before it is skipped too.
    qsizetype start = 4 + qsizetype(bigEndian(item, 0, 4));
    if (item.mid(start, 6) == QByteArrayView("Exif\0\0", 6))
        start += 6;
    const QByteArray tiff = item.mid(start);
    Exiv2::ExifData exif;
    // A block exiv2 cannot parse gives an empty map, not an exception.
    try {
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                  tiff.size());
    } catch (const std::exception&) {
        return tags;
    }
    for (const auto& datum : exif)
        tags.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
    return tags;
}

// Cells of 32 pixels, each of its own colour, so that a corner of a cut shows which cell it
// lies in.
QImage cells(QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Neighbouring columns differ by 53 in red and 37 in blue, neighbouring rows by 71 in
            // green and 37 in blue (modulo 256).
            const int column = x / 32;
            const int row = y / 32;
            image.setPixelColor(x, y,
                                QColor((column * 53) % 256, (row * 71 + 40) % 256,
                                       ((column + row) * 37 + 90) % 256));
        }
    return image;
}

// 320x192 is five by three tiles of 64; the thumbnail is 96x64 and the gain map half the size at
// 160x96.
PhoneHeic phoneShaped(int rotation, std::optional<int> mirror)
{
    PhoneHeic phone;
    phone.picture = cells(QSize(320, 192));
    phone.tile = QSize(64, 64);
    phone.thumbnail = QSize(96, 64);
    phone.gainMap = QSize(160, 96);
    phone.rotation = rotation;
    phone.mirror = mirror;
    // An odd irot turns the picture a quarter, so the EXIF orientation says 6 for a turned picture
    // and 1 for an upright one.
    const bool across = rotation % 2 != 0;
    phone.exif = tiffExif(across ? 6 : 1, phone.picture.size());
    return phone;
}

} // namespace

class TestHeicCrop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cropKeepsEveryItem_data();
    void cropKeepsEveryItem();
    void cropThatCannotCarryAnItemIsRefused_data();
    void cropThatCannotCarryAnItemIsRefused();

private:
    // Writes bytes into the temporary folder and returns the path, or an empty string when writing
    // fails.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        return EditFixtures::writeBytes(path, bytes) ? path : QString();
    }

    QTemporaryDir m_dir;
};

// The probe is one 64x64 picture; if even it cannot be built, every test here is skipped.
void TestHeicCrop::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PhoneHeic probe;
    probe.picture = cells(QSize(64, 64));
    if (HeifFixtures::build(probe).isEmpty())
        QSKIP("libheif here has no HEVC encoder to code the fixtures");
}

// Rotation is in irot quarter turns, mirror is an imir axis or -1, and rect is the crop as
// fractions of the picture as shown.
void TestHeicCrop::cropKeepsEveryItem_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("mirror"); // -1: none
    QTest::addColumn<QRectF>("rect");

    // 0.13 of 320 is 41.6 pixels, so the cut falls inside a 64-pixel tile rather than on its edge.
    QTest::newRow("upright, off the tiles") << 0 << -1 << QRectF(0.13, 0.21, 0.55, 0.6);
    QTest::newRow("irot 3 as a phone's portrait") << 3 << -1 << QRectF(0.2, 0.1, 0.6, 0.7);
    QTest::newRow("irot 1 and imir, the lower right") << 1 << 1 << QRectF(0.4, 0.45, 0.6, 0.55);
    // About 288x48 pixels of 320x192, whose thumbnail, fitted within 96x96, is 96x16.
    QTest::newRow("a narrow strip") << 0 << -1 << QRectF(0.05, 0.3, 0.9, 0.25);
}

void TestHeicCrop::cropKeepsEveryItem()
{
    QFETCH(int, rotation);
    QFETCH(int, mirror);
    QFETCH(QRectF, rect);

    const PhoneHeic phone =
        phoneShaped(rotation, mirror < 0 ? std::nullopt : std::optional<int>(mirror));
    HeifFixtures::Ids ids;
    const QByteArray before = HeifFixtures::build(phone, &ids);
    QVERIFY(!before.isEmpty());
    const QString file = write(QString("keep-%1.heic").arg(QTest::currentDataTag()), before);
    QVERIFY(!file.isEmpty());
    const QImage wholeBefore = decoded(file);
    const QImage gainBefore = decoded(file, Picture::auxiliary, ids.gainMap);
    QVERIFY(!wholeBefore.isNull() && !gainBefore.isNull());
    // keep is the crop in pixels of the turned picture; kept turns it back into fractions so that
    // the gain map is cut at the same pixel edges rather than by rect: x 41 of 320 is 0.128125,
    // about 20.5 of the gain map's 160.
    const QRect keep = ImageTransformer::cropPixelRect(rect, wholeBefore.size());
    const QRectF kept(
        double(keep.x()) / wholeBefore.width(), double(keep.y()) / wholeBefore.height(),
        double(keep.width()) / wholeBefore.width(), double(keep.height()) / wholeBefore.height());
    const QRect gainKeep = ImageTransformer::cropPixelRect(kept, gainBefore.size());

    // The edit rewrites the file in place and must report it written.
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(rect)),
             PhotoEditor::Outcome::written);

    const QByteArray after = EditFixtures::readAll(file);
    const Layout old = HeifFixtures::describe(before);
    const Layout now = HeifFixtures::describe(after);
    QVERIFY(now.ok);
    QString why;

    // The primary shows the part kept, and nothing else is coded: the pictures cut away are
    // gone, not hidden by a clean aperture.
    const quint32 primary = primaryOf(now);
    QVERIFY2(showsRegion(decoded(file), wholeBefore, keep, &why), qPrintable(why));
    // Each coded picture (tile, thumbnail or gain map) stays under a block of padding beyond the
    // kept size, so no full-size picture is left in the file.
    for (const auto& [id, type] : now.itemTypes.asKeyValueRange()) {
        const QByteArray ispe = propertyOf(now, id, "ispe");
        if (type != "hvc1" || ispe.size() < 20)
            continue;
        const QSize coded(int(bigEndian(ispe, 12, 4)), int(bigEndian(ispe, 16, 4)));
        QVERIFY2(
            coded.width() < keep.width() + 64 && coded.height() < keep.height() + 64,
            qPrintable(
                QString("item %1 codes %2x%3").arg(id).arg(coded.width()).arg(coded.height())));
    }
    // No item keeps an irot or imir property, so the pixels themselves hold the turn.
    for (const auto& [id, types] : now.associations.asKeyValueRange())
        for (const QByteArray& property : propertiesOf(now, id))
            QVERIFY2(property.mid(4, 4) != "irot" && property.mid(4, 4) != "imir",
                     "the crop is written upright");
    // The new primary keeps the old tiles' chroma format and depth, and may cost at most 10% more
    // a pixel.
    QCOMPARE(codingOf(now, primary), codingOf(old, ids.grid));
    const double oldPrimaryBits = bitsPerPixel(old, ids.grid);
    const double newPrimaryBits = bitsPerPixel(now, primary);
    QVERIFY2(
        newPrimaryBits <= oldPrimaryBits * 1.10,
        qPrintable(QString("%1 bits a pixel, was %2").arg(newPrimaryBits).arg(oldPrimaryBits)));

    // The thumbnail, made again at its longer side from the part kept.
    const QList<quint32> thumbnails = referring(now, "thmb", primary);
    QCOMPARE(thumbnails.size(), 1);
    const QImage thumbnail = decoded(file, Picture::thumbnail, thumbnails.first());
    // keep's size fitted within 96x96 keeps its shape: 192x134 would give 96x67.
    QSize expectedThumbnail = keep.size();
    expectedThumbnail.scale(96, 96, Qt::KeepAspectRatio);
    QCOMPARE(thumbnail.size(), expectedThumbnail);
    // The expected thumbnail is the kept part of the old picture smoothed down to that size, so
    // corners compare at the thumbnail's scale.
    const QImage smallerPart = wholeBefore.copy(keep).scaled(
        expectedThumbnail, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY2(showsRegion(thumbnail, smallerPart, smallerPart.rect(), &why), qPrintable(why));
    QCOMPARE(codingOf(now, thumbnails.first()), codingOf(old, ids.thumbnail));
    QVERIFY(bitsPerPixel(now, thumbnails.first()) <= bitsPerPixel(old, ids.thumbnail) * 1.10);

    // The gain map, still an auxiliary picture of the primary with its own type, cut at the
    // same place at its own scale.
    const QList<quint32> auxiliaries = referring(now, "auxl", primary);
    QCOMPARE(auxiliaries.size(), 1);
    const quint32 gainMap = auxiliaries.first();
    // The auxC property, which holds the auxiliary type, must come through byte for byte.
    QCOMPARE(propertyOf(now, gainMap, "auxC"), propertyOf(old, ids.gainMap, "auxC"));
    const QImage gainAfter = decoded(file, Picture::auxiliary, gainMap);
    // Both grey pictures are made RGB, with three equal channels, so the three-channel compare
    // applies.
    QVERIFY2(showsRegion(gainAfter.convertToFormat(QImage::Format_RGB888),
                         gainBefore.convertToFormat(QImage::Format_RGB888), gainKeep, &why),
             qPrintable(why));
    QCOMPARE(codingOf(now, gainMap), codingOf(old, ids.gainMap));
    QVERIFY(bitsPerPixel(now, gainMap) <= bitsPerPixel(old, ids.gainMap) * 1.10);

    // EXIF with the new size and no turn, XMP as it was, the colour profile.
    const QList<quint32> described = referring(now, "cdsc", primary);
    // Two items describe the primary: the Exif block and the XMP packet.
    QCOMPARE(described.size(), 2);
    QMap<QString, QString> exif;
    QByteArray xmp;
    for (quint32 id : described) {
        if (now.itemTypes.value(id) == "Exif")
            exif = exifTags(now.itemData.value(id));
        if (now.itemTypes.value(id) == "mime")
            xmp = now.itemData.value(id);
    }
    QCOMPARE(xmp, old.itemData.value(ids.xmp));
    // The old tags with orientation 1 and the kept size; every other tag must come through
    // unchanged.
    QMap<QString, QString> expected = exifTags(old.itemData.value(ids.exif));
    QVERIFY(!expected.isEmpty());
    expected["Exif.Image.Orientation"] = "1";
    expected["Exif.Photo.PixelXDimension"] = QString::number(keep.width());
    expected["Exif.Photo.PixelYDimension"] = QString::number(keep.height());
    QCOMPARE(exif, expected);
    // The colour profile property moves from the old grid to the new primary unchanged.
    QCOMPARE(propertyOf(now, primary, "colr"), propertyOf(old, ids.grid, "colr"));
}

// Each row names one change that gives the file something a crop could not carry whole.
void TestHeicCrop::cropThatCannotCarryAnItemIsRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the gain map's XMP compressed") << "compressedGainMapXmp";
    QTest::newRow("a sequence's boxes after the pictures") << "trailingMovie";
    QTest::newRow("a thumbnail of the gain map") << "gainMapThumbnail";
}

void TestHeicCrop::cropThatCannotCarryAnItemIsRefused()
{
    QFETCH(QString, change);
    PhoneHeic phone = phoneShaped(3, std::nullopt);
    // A 32-byte moov box (size field, type and 24 zero bytes) placed after the pictures.
    if (change == "trailingMovie")
        phone.trailingBoxes = QByteArray::fromHex("00000020") + "moov" + QByteArray(24, '\0');
    HeifFixtures::Ids ids;
    QByteArray bytes = HeifFixtures::build(phone, &ids);
    QVERIFY(!bytes.isEmpty());
    // The other two changes edit the read box model and write it back to bytes.
    if (change != "trailingMovie") {
        auto model = orv::HeifBoxes::read(bytes);
        QVERIFY(model);
        orv::HeifBoxes::Meta& meta = model->meta;
        // The infe is version 2: the item id in 2 bytes, a 2-byte protection index, the type
        // "mime", an empty name, then the content type and "deflate" as content encoding, each
        // ending in a zero byte. The cdsc reference then makes the packet describe the gain map.
        if (change == "compressedGainMapXmp") {
            // As libheif writes XMP it was told to compress, described as deflated data.
            for (orv::HeifBoxes::ItemInfo& info : meta.items)
                if (info.id == ids.xmp)
                    info.box = orv::HeifBoxes::makeFullBox(
                        "infe", 2, 1,
                        QByteArray(1, char(ids.xmp >> 8)) + char(ids.xmp & 0xff) +
                            QByteArray(2, '\0') + "mime" + QByteArray(1, '\0') +
                            "application/rdf+xml" + QByteArray(1, '\0') + "deflate" +
                            QByteArray(1, '\0'));
            for (orv::HeifBoxes::Reference& reference : meta.references)
                if (reference.type == "cdsc" && reference.from == ids.xmp)
                    reference.to = {ids.gainMap};
            const QByteArray packet = *orv::HeifBoxes::itemData(*model, ids.xmp);
            model->appendedData = qCompress(packet).mid(4); // the zlib stream alone
            // The XMP item's location is pointed at the appended stream, with one extent as long
            // as that stream.
            for (orv::HeifBoxes::Location& location : meta.locations)
                if (location.item == ids.xmp)
                    location = {ids.xmp, orv::HeifBoxes::Location::fileOffset,          0,
                                0,       {{0, 0, quint64(model->appendedData.size())}}, true};
        } else {
            // The thumbnail made a picture of the gain map's own.
            for (orv::HeifBoxes::Reference& reference : meta.references)
                if (reference.type == "thmb" && reference.from == ids.thumbnail)
                    reference.to = {ids.gainMap};
        }
        const auto rewritten = orv::HeifBoxes::write(*model);
        QVERIFY(rewritten);
        bytes = *rewritten;
    }
    // Each row gets its own folder, so the listing at the end shows whether anything beside the
    // photo was left behind.
    const QString folder = m_dir.filePath(change);
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/photo.heic";
    QVERIFY(EditFixtures::writeBytes(file, bytes));
    // The time is kept to show afterwards that the file was not written at all.
    const QDateTime modified = QFileInfo(file).lastModified();

    LogCapture log;
    const auto result =
        PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0.1, 0.1, 0.5, 0.5)));
    // A refusal carries the indexed-pictures cause with a detail, and logs this exact line with
    // the file's path.
    QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
    QCOMPARE(result.cause.kind, FailureCause::Kind::indexedPictures);
    QVERIFY(!result.cause.detail.isEmpty());
    QVERIFY2(
        log.lines().contains("❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: " + file),
        qPrintable(log.lines().join('\n')));
    // Bytes and modification time are as before, and the folder, hidden and system entries
    // included, holds only the photo.
    QCOMPARE(EditFixtures::readAll(file), bytes);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{"photo.heic"});
}

QTEST_GUILESS_MAIN(TestHeicCrop)
#include "tst_heiccrop.moc"

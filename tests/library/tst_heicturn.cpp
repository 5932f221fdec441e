// HEIC turns and mirrors written as transform properties, the way a phone stores its own
// orientation: the primary grid, its thumbnail and its gain map turned alike and composed with
// the turn they had, every coded byte carried, item offsets shifted when the meta box grows,
// properties that other pictures share left alone, the EXIF orientation following; and the
// files that cannot be turned that way.

#include "EditFixtures.h"
#include "HeifFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"
#include "platform/HeifBoxes.h"
#include "platform/HeifTurn.h"
#include "platform/ImageIO.h"
#include "platform/decoders/HeifHandles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <exiv2/exiv2.hpp>

using HeifFixtures::Layout;
using HeifFixtures::PhoneHeic;

namespace {

// The picture a viewer shows, through the program's own decoding.
QImage readShown(const QString& path)
{
    const auto decoded = orv::ImageIO::decodeFull(path);
    return decoded ? orv::ImageIO::applyOrientation(decoded->image, decoded->orientation)
                   : QImage();
}

// The thumbnail the program shows for the file, which libheif takes from the file's own.
QImage readThumbnail(const QString& path)
{
    const auto decoded = orv::ImageIO::decodeThumbnail(path, 256);
    return decoded ? decoded->image : QImage();
}

// The primary's first auxiliary image that is neither alpha nor depth, turned by its own
// transform properties as libheif reads them.
QImage readGainMap(const QString& path)
{
    const auto file = orv::openHeifFile(path);
    if (!file)
        return {};
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_auxiliary_image_IDs(
            file->primary.get(),
            LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH, &id, 1) != 1)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_image_handle_get_auxiliary_image_handle(file->primary.get(), id, &rawHandle).code !=
        heif_error_Ok)
        return {};
    orv::HeifHandle handle(rawHandle);
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_monochrome,
                          heif_chroma_monochrome, nullptr)
            .code != heif_error_Ok)
        return {};
    orv::HeifImage image(rawImage);
    const int width = heif_image_get_width(image.get(), heif_channel_Y);
    const int height = heif_image_get_height(image.get(), heif_channel_Y);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_Y, &stride);
    QImage grey(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        memcpy(grey.scanLine(y), plane + y * stride, size_t(width));
    return grey;
}

// A picture of the file other than the primary, by its item id, as libheif shows it.
QImage readItem(const QString& path, quint32 id)
{
    const auto file = orv::openHeifFile(path);
    heif_image_handle* rawHandle = nullptr;
    if (!file ||
        heif_context_get_image_handle(file->context.get(), id, &rawHandle).code != heif_error_Ok)
        return {};
    orv::HeifHandle handle(rawHandle);
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          nullptr)
            .code != heif_error_Ok)
        return {};
    orv::HeifImage image(rawImage);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    QImage rgb(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        memcpy(rgb.scanLine(y), plane + y * stride, size_t(width) * 3);
    return rgb;
}

QByteArray tiffExif(quint16 orientation)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Orvanta";
    exif["Exif.Image.Model"] = "Phone";
    exif["Exif.Image.Orientation"] = Exiv2::UShortValue(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:11:12";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// The Orientation tag of the Exif item as stored by the fixture ("Exif\0\0" past the offset
// word); 0 when it has none.
int exifOrientation(const QByteArray& item)
{
    const QByteArray tiff = item.mid(10);
    Exiv2::ExifData exif;
    try {
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                  tiff.size());
    } catch (const std::exception&) {
        return 0;
    }
    const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    return found == exif.end() ? 0 : int(found->toLong());
}

int differingBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

bool isTransform(const QByteArray& type)
{
    return type == "irot" || type == "imir";
}

// The boxes of an item's properties in order, with or without its turn.
QList<QByteArray> propertiesOf(const Layout& layout, quint32 item, bool withTurn)
{
    QList<QByteArray> boxes;
    for (int index : layout.associations.value(item)) {
        const QByteArray property = layout.properties.value(index - 1);
        if (withTurn || !isTransform(property.mid(4, 4)))
            boxes << property;
    }
    return boxes;
}

QList<QByteArray> withoutTurns(const QList<QByteArray>& properties)
{
    QList<QByteArray> kept;
    for (const QByteArray& property : properties)
        if (!isTransform(property.mid(4, 4)))
            kept << property;
    return kept;
}

ImageTransform transformNamed(const QString& name)
{
    if (name == "rotateLeft")
        return ImageTransform::rotateLeft();
    if (name == "rotateRight")
        return ImageTransform::rotateRight();
    if (name == "flipHorizontal")
        return ImageTransform::flipHorizontal();
    return ImageTransform::flipVertical();
}

// The quadrant picture at 256x128 in tiles of 64 (each of one colour), as a phone lays out
// a photo.
PhoneHeic phoneShaped(int rotation, std::optional<int> mirror, quint16 exifOrientation)
{
    PhoneHeic phone;
    phone.picture = MediaFixtures::quadrantImage(QSize(256, 128));
    phone.rotation = rotation;
    phone.mirror = mirror;
    phone.exif = tiffExif(exifOrientation);
    return phone;
}

} // namespace

class TestHeicTurn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void turnChangesOnlyTransformProperties_data();
    void turnChangesOnlyTransformProperties();
    void leavesPropertiesAnotherPictureSharesAlone();
    void boxesComeBackByteForByte_data();
    void boxesComeBackByteForByte();
    void addsAnItemWithItsData();
    void filesThatCannotBeTurnedThisWay_data();
    void filesThatCannotBeTurnedThisWay();
    void fallsBackToEncodingAgain();

private:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        return EditFixtures::writeBytes(path, bytes) ? path : QString();
    }

    QTemporaryDir m_dir;
};

void TestHeicTurn::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PhoneHeic probe;
    probe.picture = MediaFixtures::quadrantImage(QSize(64, 64));
    if (HeifFixtures::build(probe).isEmpty())
        QSKIP("libheif here has no HEVC encoder to code the fixtures");
}

void TestHeicTurn::turnChangesOnlyTransformProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<int>("mirror"); // -1: none
    QTest::addColumn<int>("orientationBefore");
    QTest::addColumn<int>("orientationAfter");
    QTest::addColumn<int>("freeBox");
    QTest::addColumn<bool>("baseOffsets");
    // How much the file grows, and its top-level boxes after the edit.
    QTest::addColumn<int>("growth");
    QTest::addColumn<QString>("boxes");

    // A new irot (9 bytes) and its association with the grid, thumbnail and gain map: the
    // data after the meta box moves by 12 bytes.
    QTest::newRow("upright, rotateRight")
        << "a.heic"
        << "rotateRight" << 0 << -1 << 1 << 6 << 0 << false << 12 << "ftyp meta mdat";
    // As a phone stores a portrait photo: irot 3 shared by the grid, thumbnail and gain map.
    // The meta box shrinks by 12 bytes, which a free box after it fills.
    QTest::newRow("irot 3, rotateLeft: upright again")
        << "b.heic"
        << "rotateLeft" << 3 << -1 << 6 << 1 << 0 << false << 0 << "ftyp meta free mdat";
    // One irot in place of another: the meta box keeps its size.
    QTest::newRow("irot 3, rotateRight: half a turn")
        << "c.heic"
        << "rotateRight" << 3 << -1 << 6 << 3 << 0 << false << 0 << "ftyp meta mdat";
    QTest::newRow("irot 3, flipHorizontal")
        << "d.heic"
        << "flipHorizontal" << 3 << -1 << 6 << 5 << 0 << false << 12 << "ftyp meta mdat";
    QTest::newRow("upright, flipVertical")
        << "e.HEIC"
        << "flipVertical" << 0 << -1 << 1 << 4 << 0 << false << 12 << "ftyp meta mdat";
    QTest::newRow("irot 1 and imir 0, rotateLeft: the mirror alone")
        << "f.heif"
        << "rotateLeft" << 1 << 0 << 5 << 4 << 0 << false << 0 << "ftyp meta free mdat";
    QTest::newRow("irot 1 and imir 1, flipHorizontal undoes the mirror")
        << "g.heic"
        << "flipHorizontal" << 1 << 1 << 7 << 8 << 0 << false << 0 << "ftyp meta free mdat";
    // A free box after the meta box takes up the growth: nothing moves.
    QTest::newRow("room in a free box")
        << "h.heic"
        << "rotateRight" << 0 << -1 << 1 << 6 << 64 << false << 0 << "ftyp meta free mdat";
    QTest::newRow("a free box just as large as the growth")
        << "i.heic"
        << "rotateRight" << 0 << -1 << 1 << 6 << 12 << false << 0 << "ftyp meta mdat";
    // Locations counted from a base offset move by it.
    QTest::newRow("base offsets") << "j.heic"
                                  << "flipHorizontal" << 0 << -1 << 1 << 2 << 0 << true << 12
                                  << "ftyp meta mdat";
    QTest::newRow("a HEIC under a .jpg name")
        << "k.jpg"
        << "rotateRight" << 0 << -1 << 1 << 6 << 0 << false << 12 << "ftyp meta mdat";
}

void TestHeicTurn::turnChangesOnlyTransformProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, edit);
    QFETCH(int, rotation);
    QFETCH(int, mirror);
    QFETCH(int, orientationBefore);
    QFETCH(int, orientationAfter);
    QFETCH(int, freeBox);
    QFETCH(bool, baseOffsets);
    QFETCH(int, growth);
    QFETCH(QString, boxes);

    PhoneHeic phone = phoneShaped(rotation, mirror < 0 ? std::nullopt : std::optional<int>(mirror),
                                  quint16(orientationBefore));
    phone.freeAfterMeta = freeBox;
    phone.baseOffsets = baseOffsets;
    HeifFixtures::Ids ids;
    const QByteArray original = HeifFixtures::build(phone, &ids);
    const QString file = write(name, original);
    QVERIFY(!file.isEmpty());
    const Layout before = HeifFixtures::describe(original);
    QVERIFY(before.ok);
    QCOMPARE(exifOrientation(before.itemData.value(ids.exif)), orientationBefore);
    const QImage shownBefore = readShown(file);
    const QImage thumbnailBefore = readThumbnail(file);
    const QImage gainMapBefore = readGainMap(file);
    QCOMPARE(thumbnailBefore.size().transposed() == phone.thumbnail, rotation % 2 == 1);
    QVERIFY(!MediaFixtures::quadrantColors(shownBefore).contains("?"));
    QVERIFY(!MediaFixtures::quadrantColors(thumbnailBefore).contains("?"));
    QVERIFY(!gainMapBefore.isNull());

    const ImageTransform transform = transformNamed(edit);
    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transform), PhotoEditor::Outcome::written);
    QVERIFY2(log.contains("✅ 图片变换保存成功: " + name), qPrintable(log.lines().join('\n')));
    const QByteArray turned = EditFixtures::readAll(file);
    const Layout after = HeifFixtures::describe(turned);
    QVERIFY(after.ok);

    QCOMPARE(turned.size() - original.size(), qsizetype(growth));
    QCOMPARE(after.topTypes, boxes.toLatin1().split(' '));
    // Every coded byte as it was; the EXIF block differs in its orientation's value alone.
    QCOMPARE(after.itemData.keys(), before.itemData.keys());
    for (auto it = before.itemData.cbegin(); it != before.itemData.cend(); ++it) {
        if (it.key() == ids.exif)
            continue;
        QVERIFY2(after.itemData.value(it.key()) == it.value(),
                 qPrintable(QStringLiteral("item %1 changed").arg(it.key())));
    }
    const QByteArray exifAfter = after.itemData.value(ids.exif);
    QCOMPARE(exifOrientation(exifAfter), orientationAfter);
    QVERIFY(differingBytes(exifAfter, before.itemData.value(ids.exif)) <= 1);
    QVERIFY(differingBytes(after.topBoxes.value("mdat"), before.topBoxes.value("mdat")) <= 1);
    // Of the meta box only the properties and the locations changed.
    for (auto it = before.metaBoxes.cbegin(); it != before.metaBoxes.cend(); ++it)
        if (it.key() != "iprp" && it.key() != "iloc")
            QVERIFY2(after.metaBoxes.value(it.key()) == it.value(), it.key().constData());
    // No property changed under any item: the file holds the properties it had but turns, in
    // their order, each item the same ones, and an item left as it was its turn too.
    QCOMPARE(withoutTurns(after.properties), withoutTurns(before.properties));
    for (quint32 item : before.itemTypes.keys()) {
        QCOMPARE(propertiesOf(after, item, false), propertiesOf(before, item, false));
        const bool turnedItem = item == ids.grid || item == ids.thumbnail || item == ids.gainMap;
        if (!turnedItem)
            QCOMPARE(propertiesOf(after, item, true), propertiesOf(before, item, true));
    }
    // Every turn in the file belongs to some item.
    QSet<int> used;
    for (const QList<int>& indices : after.associations)
        for (int index : indices)
            used.insert(index);
    for (qsizetype i = 0; i < after.properties.size(); ++i)
        QVERIFY2(!isTransform(after.properties[i].mid(4, 4)) || used.contains(int(i) + 1),
                 "a turn left behind");
    // The turn stands where the old one stood (after what describes the picture where there
    // was none), a rotation before a mirror.
    for (quint32 item : {ids.grid, ids.thumbnail, ids.gainMap}) {
        const QList<QByteArray> old = HeifFixtures::propertyTypes(before, item);
        const QList<QByteArray> types = HeifFixtures::propertyTypes(after, item);
        const auto firstTurn = [](const QList<QByteArray>& list) {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (isTransform(list[i]))
                    return i;
            return list.size();
        };
        const qsizetype turns = types.count("irot") + types.count("imir");
        if (turns > 0)
            QCOMPARE(firstTurn(types),
                     firstTurn(old) < old.size() ? firstTurn(old) : types.size() - turns);
        for (qsizetype i = firstTurn(types); i < firstTurn(types) + turns; ++i)
            QVERIFY2(isTransform(types[i]), types.join(' ').constData());
        QVERIFY(types.count("irot") <= 1 && types.count("imir") <= 1);
        QVERIFY(!types.contains("imir") || !types.contains("irot") ||
                types.indexOf("irot") < types.indexOf("imir"));
    }

    // Shown turned the right way, and its thumbnail and gain map alike.
    const QImage shown = readShown(file);
    const QImage expected = *ImageTransformer::applyTransform(shownBefore, transform);
    QCOMPARE(shown.size(), expected.size());
    QCOMPARE(MediaFixtures::quadrantColors(shown), MediaFixtures::quadrantColors(expected));
    const QImage thumbnail = readThumbnail(file);
    const QImage expectedThumbnail = *ImageTransformer::applyTransform(thumbnailBefore, transform);
    QCOMPARE(thumbnail.size(), expectedThumbnail.size());
    QCOMPARE(MediaFixtures::quadrantColors(thumbnail),
             MediaFixtures::quadrantColors(expectedThumbnail));
    const QImage gainMap = readGainMap(file);
    const QImage expectedGainMap = *ImageTransformer::applyTransform(gainMapBefore, transform);
    QCOMPARE(gainMap.size(), expectedGainMap.size());
    QCOMPARE(EditFixtures::brightnessCode(gainMap), EditFixtures::brightnessCode(expectedGainMap));
}

void TestHeicTurn::leavesPropertiesAnotherPictureSharesAlone()
{
    // A second picture (as in a burst) shares the primary's irot property; the primary's
    // turn must not turn it too.
    PhoneHeic phone = phoneShaped(3, std::nullopt, 6);
    phone.secondPicture = true;
    HeifFixtures::Ids ids;
    const QByteArray original = HeifFixtures::build(phone, &ids);
    const Layout before = HeifFixtures::describe(original);
    QVERIFY(ids.second != 0);
    QCOMPARE(before.associations.value(ids.second).last(),
             before.associations.value(ids.grid).last());
    const QString beforePath = write("burst-before.heic", original);
    const QImage secondBefore = readItem(beforePath, ids.second);
    QVERIFY(!secondBefore.isNull());

    QString why;
    const auto turned = orv::HeifTurn::turned(original, orv::HeifTurn::Edit::rotateRight, &why);
    QVERIFY2(turned, qPrintable(why));
    const Layout after = HeifFixtures::describe(*turned);
    QCOMPARE(after.associations.value(ids.second), before.associations.value(ids.second));
    for (int index : before.associations.value(ids.second))
        QCOMPARE(after.properties.value(index - 1), before.properties.value(index - 1));
    QVERIFY(after.associations.value(ids.grid) != before.associations.value(ids.grid));
    const QString afterPath = write("burst-after.heic", *turned);
    const QImage secondAfter = readItem(afterPath, ids.second);
    QCOMPARE(secondAfter.size(), secondBefore.size());
    QCOMPARE(MediaFixtures::quadrantColors(secondAfter),
             MediaFixtures::quadrantColors(secondBefore));
    QCOMPARE(readShown(afterPath).size(), readShown(beforePath).size().transposed());
}

void TestHeicTurn::boxesComeBackByteForByte_data()
{
    QTest::addColumn<int>("freeBox");
    QTest::addColumn<bool>("baseOffsets");
    QTest::addColumn<bool>("secondPicture");
    QTest::newRow("as a phone writes it") << 0 << false << false;
    QTest::newRow("base offsets and a free box") << 32 << true << false;
    QTest::newRow("two pictures") << 0 << false << true;
}

void TestHeicTurn::boxesComeBackByteForByte()
{
    // A file read and written without a change is the file as it was.
    QFETCH(int, freeBox);
    QFETCH(bool, baseOffsets);
    QFETCH(bool, secondPicture);
    PhoneHeic phone = phoneShaped(3, std::nullopt, 6);
    phone.freeAfterMeta = freeBox;
    phone.baseOffsets = baseOffsets;
    phone.secondPicture = secondPicture;
    const QByteArray original = HeifFixtures::build(phone);
    QString error;
    const auto read = orv::HeifBoxes::read(original, &error);
    QVERIFY2(read, qPrintable(error));
    const auto written = orv::HeifBoxes::write(*read, &error);
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(*written, original);
}

void TestHeicTurn::addsAnItemWithItsData()
{
    // An auxiliary image spliced into a file: its data in a new media data box at the end,
    // the items that were there where they were.
    PhoneHeic phone = phoneShaped(3, std::nullopt, 6);
    HeifFixtures::Ids ids;
    const QByteArray original = HeifFixtures::build(phone, &ids);
    auto file = orv::HeifBoxes::read(original);
    QVERIFY(file);
    auto& meta = file->meta;
    const quint32 added = 1000;
    const QByteArray gainMap = *orv::HeifBoxes::itemData(*file, ids.gainMap);
    meta.items << orv::HeifBoxes::newItemInfo(added, "hvc1", true);
    orv::HeifBoxes::setAssociations(meta, added, orv::HeifBoxes::associationsOf(meta, ids.gainMap));
    meta.references << orv::HeifBoxes::Reference{"auxl", added, {ids.grid}};
    orv::HeifBoxes::Location location;
    location.item = added;
    location.extents << orv::HeifBoxes::Extent{0, 0, quint64(gainMap.size())};
    location.inAppendedData = true;
    meta.locations << location;
    file->appendedData = gainMap;
    QString error;
    const auto written = orv::HeifBoxes::write(*file, &error);
    QVERIFY2(written, qPrintable(error));

    const Layout before = HeifFixtures::describe(original);
    const Layout after = HeifFixtures::describe(*written);
    QVERIFY(after.ok);
    QCOMPARE(after.topTypes, QList<QByteArray>({"ftyp", "meta", "mdat", "mdat"}));
    QCOMPARE(after.itemData.value(added), gainMap);
    for (auto it = before.itemData.cbegin(); it != before.itemData.cend(); ++it)
        QVERIFY(after.itemData.value(it.key()) == it.value());
    QCOMPARE(after.itemTypes.value(added), QByteArray("hvc1"));
    const QString path = write("spliced.heic", *written);
    const auto heif = orv::openHeifFile(path);
    QVERIFY(heif);
    QCOMPARE(heif_image_handle_get_number_of_auxiliary_images(heif->primary.get(), 0), 2);
}

void TestHeicTurn::filesThatCannotBeTurnedThisWay_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("why");
    QTest::newRow("cut short") << "cut"
                               << "its boxes run past the end of the file";
    // The items' data would move, and a sequence's track could point into it.
    QTest::newRow("a movie box after the data") << "moov"
                                                << "its moov box could point into";
    QTest::newRow("a clean aperture after the turn")
        << "clap" << QStringLiteral("is cut after it is turned");
    QTest::newRow("a gain map shared with another picture")
        << "shared" << QStringLiteral("which is not turned");
    // libheif shows no mirrored picture of more than 8 bits a sample.
    QTest::newRow("a mirror of 10 bits a sample")
        << "deep" << QStringLiteral("has more than 8 bits a sample");
    QTest::newRow("the primary made into another picture")
        << "derived" << QStringLiteral("is an input of a derived picture");
}

void TestHeicTurn::filesThatCannotBeTurnedThisWay()
{
    QFETCH(QString, damage);
    QFETCH(QString, why);
    // Upright, the file needs a new property, and the meta box grows.
    PhoneHeic phone =
        damage == "moov" ? phoneShaped(0, std::nullopt, 1) : phoneShaped(3, std::nullopt, 6);
    phone.secondPicture = damage == "shared" || damage == "derived";
    if (damage == "moov")
        phone.trailingBoxes = orv::HeifBoxes::makeBox("moov", QByteArray(24, '\0'));
    HeifFixtures::Ids ids;
    QByteArray bytes = HeifFixtures::build(phone, &ids);
    if (damage == "cut")
        bytes = EditFixtures::cutShort(bytes, 0.8);
    auto file = orv::HeifBoxes::read(bytes);
    if (damage == "clap" || damage == "shared" || damage == "derived" || damage == "deep") {
        QVERIFY(file);
        auto& meta = file->meta;
        if (damage == "clap") {
            QByteArray clap(32, '\0');
            for (int at = 3; at < clap.size(); at += 4) // four fractions of 1/1
                clap[at] = 1;
            auto associations = orv::HeifBoxes::associationsOf(meta, ids.grid);
            associations << orv::HeifBoxes::Association{
                orv::HeifBoxes::addProperty(meta, orv::HeifBoxes::makeBox("clap", clap)), true};
            orv::HeifBoxes::setAssociations(meta, ids.grid, associations);
        } else if (damage == "deep") {
            auto associations = orv::HeifBoxes::associationsOf(meta, ids.grid);
            associations.prepend(orv::HeifBoxes::Association{
                orv::HeifBoxes::addProperty(
                    meta,
                    orv::HeifBoxes::makeFullBox("pixi", 0, 0, QByteArray("\x03\x0a\x0a\x0a"))),
                false});
            orv::HeifBoxes::setAssociations(meta, ids.grid, associations);
        } else if (damage == "shared") {
            for (auto& reference : meta.references)
                if (reference.type == "auxl")
                    reference.to << ids.second;
        } else {
            meta.references << orv::HeifBoxes::Reference{"dimg", ids.second, {ids.grid}};
        }
        bytes = *orv::HeifBoxes::write(*file);
    }
    QString reason;
    const auto edit =
        damage == "deep" ? orv::HeifTurn::Edit::flipHorizontal : orv::HeifTurn::Edit::rotateRight;
    QVERIFY(!orv::HeifTurn::turned(bytes, edit, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));
    if (damage == "deep") // a turn without a mirror it shows
        QVERIFY(orv::HeifTurn::turned(bytes, orv::HeifTurn::Edit::rotateRight));
    if (damage == "moov") {
        // With room in a free box nothing moves, and the same file turns.
        phone.freeAfterMeta = 64;
        QVERIFY(
            orv::HeifTurn::turned(HeifFixtures::build(phone), orv::HeifTurn::Edit::rotateRight));
    }
}

void TestHeicTurn::fallsBackToEncodingAgain()
{
    // A file that cannot be turned by its properties is turned by decoding and encoding its
    // picture again, when that loses nothing; one whose thumbnail, gain map or XMP would be
    // lost is refused untouched, and a damaged one is refused as every damaged photo is.
    PhoneHeic plain = phoneShaped(0, std::nullopt, 1);
    plain.thumbnail = {};
    plain.gainMap = {};
    plain.xmp = false;
    plain.trailingBoxes = orv::HeifBoxes::makeBox("moov", QByteArray(24, '\0'));
    const QString file = write("sequence.heic", HeifFixtures::build(plain));
    const QImage before = readShown(file);
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    const QImage shown = readShown(file);
    QCOMPARE(shown.size(), before.size().transposed());
    QCOMPARE(MediaFixtures::quadrantColors(shown),
             MediaFixtures::quadrantColors(
                 *ImageTransformer::applyTransform(before, ImageTransform::rotateRight())));

    PhoneHeic full = phoneShaped(0, std::nullopt, 1);
    full.trailingBoxes = plain.trailingBoxes;
    const QString kept = write("kept.heic", HeifFixtures::build(full));
    const QByteArray keptBytes = EditFixtures::readAll(kept);
    {
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(kept, ImageTransform::rotateRight());
        QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::indexedPictures);
        QVERIFY2(result.cause.detail.contains("moov"), qPrintable(result.cause.detail));
        QVERIFY(log.containsPrefix("❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: " +
                                   kept));
    }
    QCOMPARE(EditFixtures::readAll(kept), keptBytes);
    QCOMPARE(QDir(QFileInfo(kept).path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden),
             QStringList());

    const QString cut =
        write("cut.heic", EditFixtures::cutShort(HeifFixtures::build(phoneShaped(3, {}, 6)), 0.8));
    const QByteArray cutBytes = EditFixtures::readAll(cut);
    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(cut, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::refused);
    QVERIFY2(log.containsPrefix("❌ 图片已损坏，未修改文件: " + cut),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(EditFixtures::readAll(cut), cutBytes);
}

QTEST_GUILESS_MAIN(TestHeicTurn)
#include "tst_heicturn.moc"

// Edits of photo files: crop geometry, each transform on real JPEG, PNG and TIFF files,
// metadata, mode and owner kept, backups and restore, a failed crop that takes its backup
// away, formats that cannot be written back and JPEG codings that cannot be read,
// atomic writes that disk faults cannot turn into false successes, the sweep of temporaries
// a killed edit left, one edit at a time per file and per photo across processes, backups
// that belong to another photo, and photos another program changes during an edit.

#include "AsNobody.h"
#include "DiskFaults.h"
#include "EditFixtures.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "TransformFixtures.h"
#include "library/CropBackup.h"
#include "library/DisplayImageCache.h"
#include "library/EmbeddingRequester.h"
#include "library/FileEditQueue.h"
#include "library/ImageTransformer.h"
#include "library/MediaEdits.h"
#include "library/PhotoEditor.h"
#include "library/PhotoWriter.h"
#include "platform/AtomicFileWriter.h"
#include "platform/ExifAccess.h"
#include "platform/HeifEncoder.h"
#include "platform/ImageIO.h"
#include "platform/PictureDamage.h"
#include "platform/PictureTrailer.h"
#include "platform/decoders/HeifHandles.h"
#include "store/EmbeddingStore.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDeadlineTimer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <acl/libacl.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace EditFixtures;
using DiskFaults::Call;

Q_DECLARE_METATYPE(DiskFaults::Call)
Q_DECLARE_METATYPE(FailureCause)

namespace {

QImage readPlain(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read();
}

// Lowers the largest file this process may write while it lives; writes beyond it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = SIG_DFL;
};

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

bool setAttributes(const QString& path, mode_t mode, uid_t uid, gid_t gid)
{
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

// The extended attributes of a file but for this program's own records, name -> value.
QMap<QByteArray, QByteArray> foreignAttributes(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray names(65536, '\0');
    const ssize_t length = ::listxattr(name.constData(), names.data(), size_t(names.size()));
    QMap<QByteArray, QByteArray> attributes;
    if (length < 0)
        return attributes;
    for (const QByteArray& attribute : names.left(length).split('\0')) {
        if (attribute.isEmpty() || attribute.startsWith("user.orvanta.") ||
            attribute.startsWith("system."))
            continue;
        QByteArray value(65536, '\0');
        const ssize_t size =
            ::getxattr(name.constData(), attribute.constData(), value.data(), size_t(value.size()));
        attributes.insert(attribute, size < 0 ? QByteArray("<unreadable>") : value.left(size));
    }
    return attributes;
}

// The access ACL of a file in its long text form; empty where it cannot be read.
QByteArray aclText(const QString& path)
{
    const acl_t acl = ::acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return {};
    char* text = ::acl_to_text(acl, nullptr);
    const QByteArray result(text ? text : "");
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

// Deletes a photo as the library does, with its thumbnail and its rows (a crop backup
// stays); the paths it reports deleted.
QStringList deleteAsTheLibraryDoes(const QString& file)
{
    QTemporaryDir data;
    EmbeddingStore store(data.path());
    DisplayImageCache cache;
    EmbeddingRequester requester;
    MediaEdits edits({[&store]() -> EmbeddingStore& { return store; }, &requester, &cache});
    QSignalSpy deleted(&edits, &MediaEdits::imagesDeleted);
    edits.deleteImages({QUrl::fromLocalFile(file)});
    if (!deleted.wait(20000))
        return {QStringLiteral("<no answer>")};
    return deleted.first().first().toStringList();
}

bool setAge(const QString& path, int seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                            QFileDevice::FileModificationTime);
}

} // namespace

class TestImageTransform : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    // The motion-photo fixtures register the camera's XMP namespace, which Exiv2 keeps
    // until it is unregistered.
    void cleanupTestCase() { Exiv2::XmpProperties::unregisterNs(); }

    void cropGeometry_data();
    void cropGeometry();
    void transformsMovePixels_data();
    void transformsMovePixels();
    void editsRealFiles_data();
    void editsRealFiles();
    void keepsMetadataAndResetsOrientation_data();
    void keepsMetadataAndResetsOrientation();
    void writesHeicAndWebpBack_data();
    void writesHeicAndWebpBack();
    void heicKeepsItsExifWithOrientationReset();
    void heicKeepsItsBitDepth_data();
    void heicKeepsItsBitDepth();
    void deepHeicRefusedWhenItsDepthCannotBeKept();
    void webpKeepsLosslessCodingAndMetadata();
    void keepsWhatFollowsThePicture_data();
    void keepsWhatFollowsThePicture();
    void picturesFoundThroughAnIndex_data();
    void picturesFoundThroughAnIndex();
    void writesBackWhatTheFileHolds_data();
    void writesBackWhatTheFileHolds();
    void refusesWhatCannotBeWrittenBackWhateverItsName_data();
    void refusesWhatCannotBeWrittenBackWhateverItsName();
    void photoThatHoldsNoPictureIsRefusedAsSuch_data();
    void photoThatHoldsNoPictureIsRefusedAsSuch();
    void editSupportByContent_data();
    void editSupportByContent();
    void editSupportByName_data();
    void editSupportByName();
    void writeBackKeepsDepth_data();
    void writeBackKeepsDepth();
    void writeBackKeepsPermissions_data();
    void writeBackKeepsPermissions();
    void editsKeepExtendedAttributesAndAcl_data();
    void editsKeepExtendedAttributesAndAcl();
    void cropKeepsOneBackupOfTheOriginal();
    void restoreAndBackupDeletion();
    void restoreKeepsThePhotoWhenTheCopyFails();
    void refusesFormatsThatCannotBeWrittenBack_data();
    void refusesFormatsThatCannotBeWrittenBack();
    void refusesJpegCodingsTheDecoderCannotRead_data();
    void refusesJpegCodingsTheDecoderCannotRead();
    void backupThatCannotBeWrittenCancelsTheCrop();
    void refusesWhatTheUserMayNotWrite_data();
    void refusesWhatTheUserMayNotWrite();
    void refusesAnotherUsersPhotoInAStickyFolder_data();
    void refusesAnotherUsersPhotoInAStickyFolder();
    void refusesDamagedPhotos_data();
    void refusesDamagedPhotos();
    void failedCropLeavesTheFolderAsItWas_data();
    void failedCropLeavesTheFolderAsItWas();
    void interruptedWriteLeavesTheOriginal();
    void diskFaultsKeepThePhoto_data();
    void diskFaultsKeepThePhoto();
    void editSweepsStaleTemporaries();
    void editsOfOneFileRunOneAfterAnother();
    void stoppedQueueDropsWhatHasNotStarted();
    void backupOfAnotherPictureIsNeverRestored_data();
    void backupOfAnotherPictureIsNeverRestored();
    void backupRecordWithoutExtendedAttributes_data();
    void backupRecordWithoutExtendedAttributes();
    void twoProcessesTakeTurns_data();
    void twoProcessesTakeTurns();
    void cropRacingRestoreLosesNoOriginal();
    void photoChangedByAnotherWriterIsLeftAlone_data();
    void photoChangedByAnotherWriterIsLeftAlone();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString makePhoto(const QString& name, const QByteArray& format, quint32 orientation = 1,
                      QSize upright = QSize(64, 48));

    QTemporaryDir m_dir;
};

namespace {

// The EXIF block of a HEIF file as exiv2 sees it, read through libheif.
std::string heifExifValue(const QString& path, const char* key)
{
    const auto exif = orv::ExifAccess::readExif(path);
    if (!exif)
        return {};
    const auto it = exif->findKey(Exiv2::ExifKey(key));
    return it == exif->end() ? std::string() : it->toString();
}

QByteArray tiffExif(const QMap<std::string, std::string>& tags)
{
    Exiv2::ExifData exif;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (it.key() == "Exif.Image.Orientation")
            exif[it.key()] = Exiv2::UShortValue(quint16(std::stoi(it.value())));
        else
            exif[it.key()] = it.value();
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// The picture as a viewer shows it, whatever decoder its format needs.
QImage readShown(const QString& path)
{
    const auto decoded = orv::ImageIO::decodeFull(path);
    return decoded ? orv::ImageIO::applyOrientation(decoded->image, decoded->orientation)
                   : QImage();
}

} // namespace

namespace {

// quadrantImage(size) as a HEIC file of `bits` bits a sample; false when the encoder here
// cannot write that depth.
bool writeDeepHeic(const QString& path, QSize size, int bits)
{
    const QImage source = MediaFixtures::quadrantImage(size).convertToFormat(QImage::Format_RGBX64);
    orv::HeifContext context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                           &heif_encoder_release);
    heif_image* rawImage = nullptr;
    heif_image_create(size.width(), size.height(), heif_colorspace_RGB,
                      heif_chroma_interleaved_RRGGBB_LE, &rawImage);
    orv::HeifImage image(rawImage);
    heif_image_add_plane(image.get(), heif_channel_interleaved, size.width(), size.height(), bits);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < size.height(); ++y) {
        const auto* in = reinterpret_cast<const quint16*>(source.constScanLine(y));
        auto* out = reinterpret_cast<quint16*>(plane + y * stride);
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 3; ++c)
                out[x * 3 + c] = quint16(in[x * 4 + c] >> (16 - bits));
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle)
            .code != heif_error_Ok)
        return false;
    orv::HeifHandle handle(rawHandle);
    return heif_image_handle_get_luma_bits_per_pixel(handle.get()) == bits &&
           heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code ==
               heif_error_Ok;
}

// The bits of a luma and of a chroma sample of the primary picture.
QPair<int, int> heifBitDepths(const QString& path)
{
    const auto file = orv::openHeifFile(path);
    if (!file)
        return {-1, -1};
    return {heif_image_handle_get_luma_bits_per_pixel(file->primary.get()),
            heif_image_handle_get_chroma_bits_per_pixel(file->primary.get())};
}

// Asks for a turn and a crop of `file`, which must both be refused with the one console
// `line` and `cause`: the photo stays byte for byte, and no backup is made.
void verifyTurnAndCropRefused(const QString& file, const QString& line,
                              const FailureCause& cause = {})
{
    const QByteArray before = readAll(file);
    for (const ImageTransform& t :
         {ImageTransform::rotateRight(), ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))}) {
        LogCapture log;
        const PhotoEditor::EditResult result = PhotoEditor::transformFile(file, t);
        QCOMPARE(result, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause, cause);
        QCOMPARE(log.lines(), QStringList{line});
        QCOMPARE(readAll(file), before);
        QVERIFY2(!QFile::exists(PhotoEditor::backupPath(file)), "a refused crop makes no backup");
    }
}

} // namespace

QString TestImageTransform::makePhoto(const QString& name, const QByteArray& format,
                                      quint32 orientation, QSize upright)
{
    const QString file = path(name);
    const QImage stored = storedForOrientation(quadrantImage(upright), orientation);
    if (!writeImage(file, stored, format))
        return {};
    if (orientation != 1 &&
        !setExif(file, {{"Exif.Image.Orientation", std::to_string(orientation)}}))
        return {};
    return file;
}

void TestImageTransform::cropGeometry_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRectF>("normalised");
    QTest::addColumn<QRect>("pixels");

    const QSize photo(4000, 3000);
    QTest::newRow("top left quarter") << photo << QRectF(0, 0, 0.5, 0.5) << QRect(0, 0, 2000, 1500);
    QTest::newRow("band along the bottom")
        << photo << QRectF(0.25, 0.75, 0.5, 0.25) << QRect(1000, 2250, 2000, 750);
    QTest::newRow("whole picture") << photo << QRectF(0, 0, 1, 1) << QRect(0, 0, 4000, 3000);
    QTest::newRow("reaching outside keeps the overlap")
        << photo << QRectF(0.75, 0.5, 0.5, 1.0) << QRect(3000, 1500, 1000, 1500);
    QTest::newRow("negative size counts as its magnitude")
        << photo << QRectF(0.5, 0.0, -0.25, -0.5) << QRect(2000, 0, 1000, 1500);
    QTest::newRow("edges between pixels take the touched pixel")
        << QSize(15, 15) << QRectF(0.1, 0.1, 0.1, 0.1) << QRect(1, 1, 2, 2);
    QTest::newRow("a hair off a pixel edge adds nothing")
        << QSize(3000, 3000) << QRectF(1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3)
        << QRect(1000, 1000, 1000, 1000);
    QTest::newRow("outside the picture keeps nothing")
        << photo << QRectF(1.2, 0, 0.1, 0.1) << QRect();
    QTest::newRow("zero width keeps nothing") << photo << QRectF(0.5, 0.5, 0, 0.2) << QRect();
}

void TestImageTransform::cropGeometry()
{
    QFETCH(QSize, size);
    QFETCH(QRectF, normalised);
    QFETCH(QRect, pixels);
    const QRect actual = ImageTransformer::cropPixelRect(normalised, size);
    if (pixels.isNull())
        QVERIFY2(actual.isEmpty(), qPrintable(QDebug::toString(actual)));
    else
        QCOMPARE(actual, pixels);
}

void TestImageTransform::transformsMovePixels_data()
{
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("quadrants");

    // quadrantImage reads "RGBW": red, green / blue, white.
    QTest::newRow("rotateLeft") << "rotateLeft" << QSize(48, 64) << "GWRB";
    QTest::newRow("rotateRight") << "rotateRight" << QSize(48, 64) << "BRWG";
    QTest::newRow("flipHorizontal") << "flipHorizontal" << QSize(64, 48) << "GRWB";
    QTest::newRow("flipVertical") << "flipVertical" << QSize(64, 48) << "BWRG";
    QTest::newRow("crop left half") << "crop" << QSize(32, 48) << "RRBB";
}

void TestImageTransform::transformsMovePixels()
{
    QFETCH(QString, transform);
    QFETCH(QSize, size);
    QFETCH(QString, quadrants);
    const auto edited =
        ImageTransformer::applyTransform(quadrantImage(QSize(64, 48)), transformNamed(transform));
    QVERIFY(edited);
    QCOMPARE(edited->size(), size);
    QCOMPARE(quadrantCode(*edited), quadrants);

    // An exact pixel, not only the quadrants: the top left pixel of a turn to the right is
    // the bottom left pixel of the original.
    QImage probe(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            probe.setPixel(x, y, qRgb(x * 80, y * 200, 7));
    const auto turned = ImageTransformer::applyTransform(probe, ImageTransform::rotateRight());
    QCOMPARE(turned->pixel(0, 0), probe.pixel(0, 1));
    QCOMPARE(turned->pixel(1, 2), probe.pixel(2, 0));
}

void TestImageTransform::editsRealFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<quint32>("orientation");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("quadrants");

    QTest::newRow("jpg rotateRight")
        << "a.jpg" << QByteArray("jpeg") << 1u << "rotateRight" << QSize(48, 64) << "BRWG";
    QTest::newRow("JPEG flipVertical")
        << "b.JPEG" << QByteArray("jpeg") << 1u << "flipVertical" << QSize(64, 48) << "BWRG";
    QTest::newRow("png rotateLeft")
        << "c.png" << QByteArray("png") << 1u << "rotateLeft" << QSize(48, 64) << "GWRB";
    QTest::newRow("PNG flipHorizontal")
        << "d.PNG" << QByteArray("png") << 1u << "flipHorizontal" << QSize(64, 48) << "GRWB";
    QTest::newRow("tif crop") << "e.tif" << QByteArray("tiff") << 1u << "crop" << QSize(32, 48)
                              << "RRBB";
    QTest::newRow("tiff rotateRight")
        << "f.tiff" << QByteArray("tiff") << 1u << "rotateRight" << QSize(48, 64) << "BRWG";
    QTest::newRow("bmp rotateLeft")
        << "k.bmp" << QByteArray("bmp") << 1u << "rotateLeft" << QSize(48, 64) << "GWRB";
    // Edits refer to the picture as shown: upright by its orientation.
    QTest::newRow("jpg orientation 6 rotateRight")
        << "g.jpg" << QByteArray("jpeg") << 6u << "rotateRight" << QSize(48, 64) << "BRWG";
    // A crop decodes only the stored part it keeps, found back through the orientation.
    for (quint32 orientation = 2; orientation <= 8; ++orientation)
        QTest::addRow("jpg orientation %u crop", orientation)
            << QStringLiteral("h%1.jpg").arg(orientation) << QByteArray("jpeg") << orientation
            << "crop" << QSize(32, 48) << "RRBB";
    QTest::newRow("jpg orientation 3 flipHorizontal")
        << "i.jpg" << QByteArray("jpeg") << 3u << "flipHorizontal" << QSize(64, 48) << "GRWB";
    QTest::newRow("tif orientation 6 rotateLeft")
        << "j.tif" << QByteArray("tiff") << 6u << "rotateLeft" << QSize(48, 64) << "GWRB";
}

void TestImageTransform::editsRealFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(quint32, orientation);
    QFETCH(QString, transform);
    QFETCH(QSize, size);
    QFETCH(QString, quadrants);

    const QString file = makePhoto(name, format, orientation);
    QVERIFY(!file.isEmpty());
    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QVERIFY(log.contains("✅ 图片变换保存成功: " + name));

    QCOMPARE(magicFormat(file), QString::fromLatin1(format));
    // Stored upright: the pixels as stored are the picture as shown.
    const QImage stored = readPlain(file);
    QCOMPARE(stored.size(), size);
    QCOMPARE(quadrantCode(stored), quadrants);
    const std::string storedOrientation = exifValue(file, "Exif.Image.Orientation");
    QVERIFY2(storedOrientation.empty() || storedOrientation == "1", storedOrientation.c_str());
    QCOMPARE(PhotoEditor::readUpright(file)->size(), size);
    QCOMPARE(QFile::exists(PhotoEditor::backupPath(file)), transform == "crop");
}

void TestImageTransform::keepsMetadataAndResetsOrientation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("jpeg") << "meta.jpg" << QByteArray("jpeg");
    QTest::newRow("tiff") << "meta.tif" << QByteArray("tiff");
    QTest::newRow("png") << "meta.png" << QByteArray("png");
}

void TestImageTransform::keepsMetadataAndResetsOrientation()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    const QString file = path(name);
    QImage stored = storedForOrientation(quadrantImage(QSize(64, 48)), 6);
    stored.setColorSpace(QColorSpace::AdobeRgb);
    QVERIFY(writeImage(file, stored, format));
    QCOMPARE(QImageReader(file).read().colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
    QVERIFY(setExif(file, {{"Exif.Image.Orientation", "6"},
                           {"Exif.Image.Make", "Orvanta"},
                           {"Exif.Image.Model", "Test Camera"},
                           {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"},
                           {"Exif.Photo.PixelXDimension", "48"},
                           {"Exif.Photo.PixelYDimension", "64"}}));
    if (format == "jpeg") {
        // The embedded preview shows the old pixels until the edit makes it again; the
        // thumbnail cache uses it.
        QVERIFY(addExifThumbnail(file));
        QVERIFY(hasExifThumbnail(file));
    }
    QCOMPARE(exifValue(file, "Exif.Image.Orientation"), std::string("6"));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::written);

    QCOMPARE(magicFormat(file), QString::fromLatin1(format));
    QCOMPARE(exifValue(file, "Exif.Image.Make"), std::string("Orvanta"));
    QCOMPARE(exifValue(file, "Exif.Image.Model"), std::string("Test Camera"));
    QCOMPARE(exifValue(file, "Exif.Photo.DateTimeOriginal"), std::string("2024:05:01 10:11:12"));
    QCOMPARE(exifValue(file, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(exifValue(file, "Exif.Photo.PixelXDimension"), std::string("32"));
    QCOMPARE(exifValue(file, "Exif.Photo.PixelYDimension"), std::string("24"));
    if (format == "jpeg") {
        // Made again from the edited picture, at the old one's size along its longer side.
        const auto thumbnail = orv::ImageIO::embeddedThumbnail(file);
        QVERIFY(thumbnail);
        QCOMPARE(thumbnail->size(), QSize(32, 24));
        QCOMPARE(quadrantCode(*thumbnail), QString("RRRR"));
    } else {
        QVERIFY(!hasExifThumbnail(file));
    }
    // Still a whole picture after the metadata went in: the top left quarter, all red.
    const QImage edited = readPlain(file);
    QCOMPARE(edited.size(), QSize(32, 24));
    QCOMPARE(quadrantCode(edited), QString("RRRR"));
    // The colour profile stays, or the colours would shift.
    QCOMPARE(edited.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
}

void TestImageTransform::writesHeicAndWebpBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("orientation");
    QTest::addColumn<QSize>("upright");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QSize>("size");

    QTest::newRow("heic rotateRight, odd size")
        << "a.heic" << 1u << QSize(65, 47) << "rotateRight" << QSize(47, 65);
    QTest::newRow("HEIC turned by its transform boxes, rotateLeft")
        << "b.HEIC" << 6u << QSize(48, 64) << "rotateLeft" << QSize(64, 48);
    QTest::newRow("heif portrait flipVertical")
        << "c.heif" << 1u << QSize(40, 72) << "flipVertical" << QSize(40, 72);
    QTest::newRow("heic turned, crop")
        << "d.heic" << 8u << QSize(64, 48) << "crop" << QSize(32, 48);
    QTest::newRow("webp rotateRight, odd size")
        << "e.webp" << 1u << QSize(63, 45) << "rotateRight" << QSize(45, 63);
    QTest::newRow("WEBP with orientation 6 flipHorizontal")
        << "f.WEBP" << 6u << QSize(48, 64) << "flipHorizontal" << QSize(48, 64);
    QTest::newRow("webp crop") << "g.webp" << 1u << QSize(64, 48) << "crop" << QSize(32, 48);
}

void TestImageTransform::writesHeicAndWebpBack()
{
    QFETCH(QString, name);
    QFETCH(quint32, orientation);
    QFETCH(QSize, upright);
    QFETCH(QString, transform);
    QFETCH(QSize, size);

    const bool heic = !name.endsWith("webp", Qt::CaseInsensitive);
    const QString file = path(name);
    const QSize stored = orientation >= 5 ? upright.transposed() : upright;
    if (heic) {
        // The orientation lives in the transform boxes, which libheif applies when decoding.
        QVERIFY(MediaFixtures::writeHeic(file, stored, orientation));
    } else {
        QVERIFY(writeImage(file, MediaFixtures::quadrantImage(stored), "webp"));
        if (orientation != 1)
            QVERIFY(setExif(file, {{"Exif.Image.Orientation", std::to_string(orientation)}}));
    }
    const QImage before = readShown(file);
    QCOMPARE(before.size(), upright);
    QCOMPARE(MediaFixtures::quadrantColors(before),
             MediaFixtures::expectedUprightColors(orientation));
    const QString expectedFormat = heic ? "heic" : "webp";
    QCOMPARE(magicFormat(file), expectedFormat);

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QVERIFY2(log.contains("✅ 图片变换保存成功: " + name), qPrintable(log.lines().join('\n')));
    QCOMPARE(magicFormat(file), expectedFormat);
    const QImage shown = readShown(file);
    QCOMPARE(shown.size(), size);
    QCOMPARE(MediaFixtures::quadrantColors(shown),
             MediaFixtures::quadrantColors(
                 *ImageTransformer::applyTransform(before, transformNamed(transform))));
    QCOMPARE(QFile::exists(PhotoEditor::backupPath(file)), transform == "crop");
}

void TestImageTransform::heicKeepsItsExifWithOrientationReset()
{
    const QString file = path("meta.heic");
    // Stored sideways with orientation 6 in both the transform boxes and the EXIF block, as
    // cameras write it.
    QVERIFY(MediaFixtures::writeHeic(
        file, QSize(48, 64), 6,
        tiffExif({{"Exif.Image.Orientation", "6"},
                  {"Exif.Image.Make", "Orvanta"},
                  {"Exif.Image.Model", "Test Camera"},
                  {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"}})));
    QCOMPARE(heifExifValue(file, "Exif.Image.Orientation"), std::string("6"));
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::written);
    QCOMPARE(magicFormat(file), QString("heic"));
    QCOMPARE(heifExifValue(file, "Exif.Image.Make"), std::string("Orvanta"));
    QCOMPARE(heifExifValue(file, "Exif.Image.Model"), std::string("Test Camera"));
    QCOMPARE(heifExifValue(file, "Exif.Photo.DateTimeOriginal"),
             std::string("2024:05:01 10:11:12"));
    QCOMPARE(heifExifValue(file, "Exif.Image.Orientation"), std::string("1"));
    // The new file is upright in its pixels; nothing turns it again.
    const QImage shown = readShown(file);
    // Upright, the stored bottom left quarter (blue) comes first.
    QCOMPARE(shown.size(), QSize(32, 24));
    QCOMPARE(MediaFixtures::quadrantColors(shown), QStringList({"blue", "blue", "blue", "blue"}));
    QCOMPARE(orv::ImageIO::orientationForFullDecode(file), 1u);
}

void TestImageTransform::heicKeepsItsBitDepth_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QSize>("size");
    QTest::newRow("10 bits, rotateRight") << 10 << "rotateRight" << QSize(48, 64);
    QTest::newRow("10 bits, crop") << 10 << "crop" << QSize(32, 48);
    QTest::newRow("10 bits, flipHorizontal") << 10 << "flipHorizontal" << QSize(64, 48);
    QTest::newRow("12 bits, rotateLeft") << 12 << "rotateLeft" << QSize(48, 64);
}

void TestImageTransform::heicKeepsItsBitDepth()
{
    // HEVC Main 10 and deeper pictures come back as deep as they were.
    QFETCH(int, bits);
    QFETCH(QString, transform);
    QFETCH(QSize, size);
    const QString file = path("deep.heic");
    if (!writeDeepHeic(file, QSize(64, 48), bits))
        QSKIP("the HEVC encoder here cannot write pictures of this depth");
    QCOMPARE(heifBitDepths(file), qMakePair(bits, bits));
    const QImage before = readShown(file);

    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QCOMPARE(magicFormat(file), QString("heic"));
    QCOMPARE(heifBitDepths(file), qMakePair(bits, bits));
    const QImage shown = readShown(file);
    QCOMPARE(shown.size(), size);
    QCOMPARE(MediaFixtures::quadrantColors(shown),
             MediaFixtures::quadrantColors(
                 *ImageTransformer::applyTransform(before, transformNamed(transform))));
}

void TestImageTransform::deepHeicRefusedWhenItsDepthCannotBeKept()
{
    // Where the encoder writes 8 bits only, a 10-bit picture is not quietly made shallower.
    const QString file = path("refused.heic");
    if (!writeDeepHeic(file, QSize(64, 48), 10))
        QSKIP("the HEVC encoder here cannot write the 10-bit picture to refuse");
    const QByteArray original = readAll(file);
    orv::HeifEncoder::limitBitDepthForTesting(8);
    const auto unlimited = qScopeGuard([] { orv::HeifEncoder::limitBitDepthForTesting(0); });
    QVERIFY(!PhotoEditor::canEditInPlace(file));
    verifyTurnAndCropRefused(file, "❌ 编码器无法写出 10 位 HEIC，未修改文件: " + file,
                             {FailureCause::Kind::unwritableFormat, "10-bit HEIC"});
    QCOMPARE(readAll(file), original);
    // An 8-bit picture is still written.
    const QString shallow = path("shallow.heic");
    QVERIFY(MediaFixtures::writeHeic(shallow, QSize(64, 48)));
    QCOMPARE(PhotoEditor::transformFile(shallow, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QCOMPARE(heifBitDepths(shallow), qMakePair(8, 8));
}

void TestImageTransform::webpKeepsLosslessCodingAndMetadata()
{
    const QString file = path("sharp.webp");
    {
        QImageWriter writer(file, "webp");
        writer.setQuality(100);
        QVERIFY(writer.write(storedForOrientation(quadrantImage(QSize(64, 48)), 6)));
    }
    QVERIFY(readAll(file).contains("VP8L"));
    QVERIFY(setExif(file, {{"Exif.Image.Orientation", "6"}, {"Exif.Image.Model", "Test Camera"}}));
    const QImage before = readShown(file);
    QCOMPARE(exifValue(file, "Exif.Image.Model"), std::string("Test Camera"));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::flipHorizontal()),
             PhotoEditor::Outcome::written);
    QVERIFY2(readAll(file).contains("VP8L"), "a lossless picture stays lossless");
    QCOMPARE(exifValue(file, "Exif.Image.Model"), std::string("Test Camera"));
    QCOMPARE(exifValue(file, "Exif.Image.Orientation"), std::string("1"));
    // Exactly the mirrored pixels, not an approximation of them.
    QCOMPARE(readShown(file),
             before.mirrored(true, false).convertToFormat(readShown(file).format()));
}

namespace {

QByteArray encoded(const QImage& image, const QByteArray& format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

// What a phone appends to the picture of a motion photo: an MP4 clip, made here when ffmpeg
// is at hand, otherwise its boxes with stand-in data. Both hold bytes that look like JPEG
// markers, as compressed video does.
QByteArray motionVideo(const QString& folder)
{
    const QString clip = folder + "/clip.mp4";
    if (MediaFixtures::hasFfmpeg() && MediaFixtures::writeClip(clip, 0.2, QSize(32, 24), 10))
        return readAll(clip);
    QByteArray mp4("\0\0\0\x18"
                   "ftypmp42\0\0\0\0mp42isom",
                   24);
    const QByteArray data = QByteArray("\xFF\xD8\xFF\xD9\xFF\xDA video ", 16).repeated(64);
    mp4 += QByteArray("\0\0", 2) + char((data.size() + 8) >> 8) + char((data.size() + 8) & 0xFF) +
           "mdat" + data;
    return mp4;
}

// The JPEG `primary` with a multi-picture index (an APP2 "MPF" segment after its JFIF
// segment) that lists itself and `others`, which follow it in the file.
QByteArray withMpfIndex(const QByteArray& primary, const QList<QByteArray>& others)
{
    const auto u16 = [](quint16 v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); };
    const auto u32 = [&u16](quint32 v) { return u16(quint16(v >> 16)) + u16(quint16(v)); };
    const quint32 pictures = quint32(others.size() + 1);
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, const QByteArray& value) {
        return u16(tag) + u16(type) + u32(count) + value;
    };
    const quint32 entriesAt = 8 + 2 + 3 * 12 + 4;
    QByteArray tiff = QByteArray("MM\0\x2A", 4) + u32(8) + u16(3);
    tiff += entry(0xB000, 7, 4, "0100");
    tiff += entry(0xB001, 4, 1, u32(pictures));
    tiff += entry(0xB002, 7, 16 * pictures, u32(entriesAt));
    tiff += u32(0);
    const qsizetype segmentSize = 4 + 4 + tiff.size() + 16 * pictures;
    // After SOI and the JFIF segment that Qt writes first.
    const qsizetype insertAt = 4 + ((uchar(primary[4]) << 8) | uchar(primary[5]));
    const qsizetype tiffStart = insertAt + 8;
    const quint32 primarySize = quint32(primary.size() + segmentSize);
    tiff += u32(0x20030000) + u32(primarySize) + u32(0) + u16(0) + u16(0);
    quint32 offset = primarySize - quint32(tiffStart);
    for (const QByteArray& other : others) {
        tiff += u32(0x00020002) + u32(quint32(other.size())) + u32(offset) + u16(0) + u16(0);
        offset += quint32(other.size());
    }
    QByteArray segment =
        QByteArray("\xFF\xE2", 2) + u16(quint16(segmentSize - 2)) + QByteArray("MPF\0", 4) + tiff;
    QByteArray file = primary;
    file.insert(insertAt, segment);
    for (const QByteArray& other : others)
        file += other;
    return file;
}

bool setMotionPhotoXmp(const QString& path, qsizetype videoSize)
{
    try {
        Exiv2::XmpProperties::registerNs("http://ns.google.com/photos/1.0/camera/", "GCamera");
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::XmpData xmp = image->xmpData();
        xmp["Xmp.GCamera.MicroVideo"] = "1";
        xmp["Xmp.GCamera.MicroVideoOffset"] = std::to_string(videoSize);
        image->setXmpData(xmp);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string xmpValue(const QString& path, const char* key)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
        return it == image->xmpData().end() ? std::string() : it->toString();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

void TestImageTransform::keepsWhatFollowsThePicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<QString>("appended"); // "video" or "jpeg"

    const QImage aligned = texturedImage(QSize(64, 48));
    const QByteArray jpeg = encoded(aligned, "jpeg", 90);
    JpegFixtures::Coding progressive;
    progressive.progressive = true;
    progressive.restartRows = 1;
    // Turned on its compressed blocks, and decoded and encoded again: both keep the video.
    QTest::newRow("motion photo, rotateRight") << "m.jpg" << jpeg << "rotateRight"
                                               << "video";
    QTest::newRow("motion photo, flipVertical") << "m.jpg" << jpeg << "flipVertical"
                                                << "video";
    QTest::newRow("motion photo, crop") << "m.jpg" << jpeg << "crop"
                                        << "video";
    QTest::newRow("motion photo of an odd size, rotateLeft")
        << "m.jpg" << encoded(texturedImage(QSize(65, 47)), "jpeg", 90) << "rotateLeft"
        << "video";
    QTest::newRow("progressive motion photo with restart markers, rotateRight")
        << "m.jpg" << JpegFixtures::encode(aligned, progressive) << "rotateRight"
        << "video";
    QTest::newRow("jpeg followed by a picture no index lists, rotateLeft")
        << "d.jpg" << jpeg << "rotateLeft"
        << "jpeg";
    QTest::newRow("png with data after its end, rotateRight")
        << "p.png" << encoded(aligned, "png") << "rotateRight"
        << "video";
    QTest::newRow("webp with data after its end, crop")
        << "w.webp" << encoded(aligned, "webp", 100) << "crop"
        << "video";
}

void TestImageTransform::keepsWhatFollowsThePicture()
{
    // A phone's motion photo carries its video after the picture; players find it from the
    // end of the file (its XMP gives the distance). An edit that drops it loses the video
    // for good, since turns keep no backup.
    QFETCH(QString, name);
    QFETCH(QByteArray, picture);
    QFETCH(QString, transform);
    QFETCH(QString, appended);
    QVERIFY(!picture.isEmpty());
    const QString file = path(name);
    QVERIFY(writeBytes(file, picture));
    const bool jpeg = name.endsWith(".jpg");
    if (jpeg)
        QVERIFY(setExif(file, {{"Exif.Image.Make", "Orvanta"},
                               {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                               {"Exif.GPSInfo.GPSLatitude", "52/1 30/1 0/1"}}));
    const QByteArray trailer =
        appended == "video" ? motionVideo(m_dir.path()) : encoded(quadrantImage({16, 16}), "jpeg");
    if (jpeg && appended == "video")
        QVERIFY(setMotionPhotoXmp(file, trailer.size()));
    const QImage before = readPlain(file);
    QVERIFY(!before.isNull());
    QVERIFY(writeBytes(file, readAll(file) + trailer));

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    const QByteArray after = readAll(file);
    QVERIFY2(after.endsWith(trailer), "what followed the picture follows the new one");
    QCOMPARE(orv::PictureTrailer::pictureEnd(after), after.size() - trailer.size());
    const QImage edited = readPlain(file);
    const QImage expected = *ImageTransformer::applyTransform(before, transformNamed(transform));
    QCOMPARE(edited.size(), expected.size());
    if (jpeg) {
        QCOMPARE(exifValue(file, "Exif.Image.Make"), std::string("Orvanta"));
        QCOMPARE(exifValue(file, "Exif.GPSInfo.GPSLatitude"), std::string("52/1 30/1 0/1"));
    }
    if (jpeg && appended == "video") {
        // The video is where the motion photo's metadata says, counted from the end.
        const std::string offset = xmpValue(file, "Xmp.GCamera.MicroVideoOffset");
        QCOMPARE(offset, std::to_string(trailer.size()));
        QCOMPARE(after.right(std::stoll(offset)), trailer);
    }
}

void TestImageTransform::picturesFoundThroughAnIndex_data()
{
    QTest::addColumn<int>("others");
    QTest::newRow("an index of one further picture") << 1;
    QTest::newRow("an index of two further pictures") << 2;
    QTest::newRow("an index of the photo alone") << 0;
}

void TestImageTransform::picturesFoundThroughAnIndex()
{
    // A multi-picture file (previews, depth and gain maps, stereo views) finds its further
    // pictures by their offset from an index in the first picture's header: a rewrite of the
    // first picture moves them, so they are edited with it and the index follows them.
    QFETCH(int, others);
    QList<QByteArray> pictures;
    for (int i = 0; i < others; ++i)
        pictures << encoded(quadrantImage(QSize(32, 24)), "jpeg", 90);
    const QByteArray content =
        withMpfIndex(encoded(texturedImage(QSize(64, 48)), "jpeg", 90), pictures);
    QCOMPARE(orv::PictureTrailer::indexedPictures(content), others);
    for (const char* edit : {"rotateRight", "crop"}) {
        QTemporaryDir dir;
        const QString file = dir.filePath("mpo.jpg");
        QVERIFY(writeBytes(file, content));
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(file, transformNamed(edit));
        QVERIFY2(result == PhotoEditor::Outcome::written, edit);
        const QByteArray after = readAll(file);
        QCOMPARE(orv::PictureTrailer::indexedPictures(after), others);
        const qsizetype end = *orv::PictureTrailer::pictureEnd(after);
        const QImage second = QImage::fromData(after.sliced(end));
        QCOMPARE(second.isNull(), others == 0);
        if (others > 0)
            QCOMPARE(quadrantCode(second),
                     quadrantCode(*ImageTransformer::applyTransform(quadrantImage(QSize(32, 24)),
                                                                    transformNamed(edit))));
    }
}

void TestImageTransform::writesBackWhatTheFileHolds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holds");
    QTest::addColumn<QString>("transform");
    const struct {
        const char* row;
        const char* name;
        const char* holds;
        const char* transform;
    } rows[] = {
        {"png with transparency named .jpg, rotateRight", "alpha.jpg", "png", "rotateRight"},
        {"png with transparency named .jpg, crop", "alpha.jpg", "png", "crop"},
        {"lossless webp with transparency named .jpg, flipHorizontal", "sharp.jpg", "webp",
         "flipHorizontal"},
        {"lossless webp named .jpeg, rotateLeft", "sharp.jpeg", "webp", "rotateLeft"},
        {"jpeg named .png, rotateRight", "photo.png", "jpeg", "rotateRight"},
        {"jpeg named .webp, flipVertical", "photo.webp", "jpeg", "flipVertical"},
        {"jpeg named .heic, rotateRight", "photo.heic", "jpeg", "rotateRight"},
        {"jpeg named .heif, crop", "photo.heif", "jpeg", "crop"},
        {"jpeg named .gif, rotateRight", "photo.gif", "jpeg", "rotateRight"},
        {"jpeg named .GIF, crop", "photo.GIF", "jpeg", "crop"},
        {"heic named .jpg, rotateRight", "phone.jpg", "heic", "rotateRight"},
        {"heic named .png, crop", "phone.png", "heic", "crop"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.row) << QString(row.name) << QString(row.holds) << QString(row.transform);
}

void TestImageTransform::writesBackWhatTheFileHolds()
{
    // The decoder goes by content, so the write-back must too: a file whose name lies keeps
    // the format it holds, with its transparency and its lossless pixels.
    QFETCH(QString, name);
    QFETCH(QString, holds);
    QFETCH(QString, transform);
    const QString file = path(name);
    QImage picture = quadrantImage(QSize(64, 48)).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 24; ++y)
        for (int x = 32; x < 64; ++x)
            picture.setPixel(x, y, qRgba(0, 255, 0, 96)); // half-transparent green quadrant
    // The same content under an honest name, edited alike, shows what the edit must write.
    const QString honest = path("honest." + holds);
    if (holds == "png") {
        QVERIFY(writeBytes(file, encoded(picture, "png")));
    } else if (holds == "webp") {
        QVERIFY(writeBytes(file, encoded(picture, "webp", 100)));
        QVERIFY(readAll(file).contains("VP8L"));
    } else if (holds == "jpeg") {
        QVERIFY(writeImage(file, texturedImage(QSize(64, 48)), "jpeg"));
        // Shown turned, which the edit must follow whatever the name.
        QVERIFY(
            setExif(file, {{"Exif.Image.Model", "Test Camera"}, {"Exif.Image.Orientation", "6"}}));
    } else {
        QVERIFY(MediaFixtures::writeHeic(file, QSize(64, 48)));
    }
    QFile::remove(honest);
    QVERIFY(QFile::copy(file, honest));
    QCOMPARE(magicFormat(file), holds);

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QCOMPARE(PhotoEditor::transformFile(honest, transformNamed(transform)),
             PhotoEditor::Outcome::written);
    QCOMPARE(magicFormat(file), holds);
    if (holds == "heic") {
        const auto shown = orv::HeifEncoder::decodeKeepingDepth(file);
        QVERIFY(shown);
        QCOMPARE(shown->size(), orv::HeifEncoder::decodeKeepingDepth(honest)->size());
        QCOMPARE(MediaFixtures::quadrantColors(*shown),
                 MediaFixtures::quadrantColors(*orv::HeifEncoder::decodeKeepingDepth(honest)));
        return;
    }
    // Turned on its compressed blocks, a JPEG comes out exactly as under its own name.
    if (holds == "jpeg") {
        QCOMPARE(readAll(file), readAll(honest));
        QCOMPARE(exifValue(file, "Exif.Image.Model"), std::string("Test Camera"));
        return;
    }
    if (holds == "webp")
        QVERIFY2(readAll(file).contains("VP8L"), "a lossless picture stays lossless");
    const QImage expected = ImageTransformer::applyTransform(picture, transformNamed(transform))
                                ->convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(QImageReader(file, holds.toLatin1()).read().convertToFormat(QImage::Format_ARGB32),
             expected);
}

void TestImageTransform::refusesWhatCannotBeWrittenBackWhateverItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("format");
    // A one-pixel GIF.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00!\xF9\x04\x01"
                         "\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                         "D\x01\x00;",
                         43);
    QTest::newRow("gif named .jpg") << "still.jpg" << gif << "GIF";
    QTest::newRow("gif named .png") << "still.png" << gif << "GIF";
    // Camera raw files are TIFF inside; only a TIFF name makes a TIFF structure a TIFF.
    QByteArray tiff;
    {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "tiff").write(quadrantImage(QSize(16, 16)));
    }
    QTest::newRow("tiff structure named .jpg") << "raw.jpg" << tiff << "TIFF";
    // Coded with AV1, which the HEIF encoder here does not write.
    QTest::newRow("avif named .heic") << "photo.heic"
                                      << QByteArray("\0\0\0\x1C"
                                                    "ftypavif\0\0\0\0avifmif1miaf",
                                                    28)
                                      << "AVIF";
}

void TestImageTransform::refusesWhatCannotBeWrittenBackWhateverItsName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    const QString file = path(name);
    QVERIFY(writeBytes(file, content));
    QVERIFY(!PhotoEditor::canEditInPlace(file));
    verifyTurnAndCropRefused(file,
                             "❌ 文件实际为 " + format + " 格式，无法原样写回，未修改文件: " + file,
                             {FailureCause::Kind::unwritableContent, format});
    QCOMPARE(readAll(file), content);
}

void TestImageTransform::photoThatHoldsNoPictureIsRefusedAsSuch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("video named .jpg") << "clip.jpg" << motionVideo(m_dir.path());
    QTest::newRow("video named .heic") << "clip.heic" << motionVideo(m_dir.path());
    QTest::newRow("text named .png") << "notes.png" << QByteArray("just some words\n");
}

void TestImageTransform::photoThatHoldsNoPictureIsRefusedAsSuch()
{
    // A photo's file that holds no picture is an unreadable photo: the edit says so, rather
    // than naming a format to write back.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString file = path(name);
    QVERIFY(writeBytes(file, content));
    QCOMPARE(PhotoEditor::editSupport(file), PhotoEditor::EditSupport::notAPicture);
    QVERIFY(!PhotoEditor::canEditInPlace(file));
    verifyTurnAndCropRefused(file, "❌ 无法读取图片: " + file,
                             {FailureCause::Kind::notAPicture, "the file holds no picture"});
    QCOMPARE(readAll(file), content);
}

void TestImageTransform::editSupportByContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holds");
    QTest::addColumn<int>("support");
    QTest::addColumn<QString>("format");
    const int editable = int(PhotoEditor::EditSupport::editable);
    const int unwritable = int(PhotoEditor::EditSupport::unwritableFormat);
    const int noPicture = int(PhotoEditor::EditSupport::notAPicture);
    QTest::newRow("jpeg named .gif") << "a.gif"
                                     << "jpeg" << editable << "JPEG";
    QTest::newRow("jpeg named .CR2") << "a.CR2"
                                     << "jpeg" << editable << "JPEG";
    QTest::newRow("png named .psd") << "a.psd"
                                    << "png" << editable << "PNG";
    QTest::newRow("gif named .jpg") << "a.jpg"
                                    << "gif" << unwritable << "GIF";
    QTest::newRow("video named .jpg") << "a.jpg"
                                      << "video" << noPicture << "video";
    QTest::newRow("12-bit jpeg") << "a.jpg"
                                 << "12-bit jpeg"
                                 << int(PhotoEditor::EditSupport::undecodableCoding)
                                 << "12-bit JPEG";
    // libjpeg here decodes arithmetic coding, so such a JPEG is edited as any other.
    QTest::newRow("arithmetic-coded jpeg") << "a.jpg"
                                           << "arithmetic jpeg" << editable << "JPEG";
    // A video's name makes a video, whatever it holds.
    QTest::newRow("jpeg named .mp4") << "a.mp4"
                                     << "jpeg" << int(PhotoEditor::EditSupport::video) << "JPEG";
}

void TestImageTransform::editSupportByContent()
{
    QFETCH(QString, name);
    QFETCH(QString, holds);
    QFETCH(int, support);
    QFETCH(QString, format);
    const QString file = path(name);
    JpegFixtures::Coding arithmetic;
    arithmetic.arithmetic = true;
    if (holds == "jpeg" || holds == "png")
        QVERIFY(writeImage(file, quadrantImage(QSize(16, 16)), holds.toLatin1()));
    else if (holds == "12-bit jpeg")
        QVERIFY(writeBytes(
            file, JpegFixtures::withFrame(JpegFixtures::encode(quadrantImage(QSize(16, 16)), {}),
                                          0xC1, 12)));
    else if (holds == "arithmetic jpeg")
        QVERIFY(writeBytes(file, JpegFixtures::encode(quadrantImage(QSize(16, 16)), arithmetic)));
    else if (holds == "gif")
        QVERIFY(writeBytes(file, QByteArray("GIF89a\x08\x00\x08\x00", 10)));
    else
        QVERIFY(writeBytes(file, motionVideo(m_dir.path())));
    QCOMPARE(int(PhotoEditor::editSupport(file)), support);
    QCOMPARE(PhotoEditor::heldFormatName(file), format);
}

void TestImageTransform::editSupportByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("support");
    const int editable = int(PhotoEditor::EditSupport::editable);
    const int video = int(PhotoEditor::EditSupport::video);
    const int unwritable = int(PhotoEditor::EditSupport::unwritableFormat);
    QTest::newRow("jpeg") << "a.JPG" << editable;
    QTest::newRow("heic") << "a.heic" << editable;
    QTest::newRow("heif") << "a.HEIF" << editable;
    QTest::newRow("webp") << "a.webp" << editable;
    QTest::newRow("camera raw") << "a.CR3" << unwritable;
    QTest::newRow("raf") << "a.raf" << unwritable;
    QTest::newRow("gif") << "a.gif" << unwritable;
    QTest::newRow("psd") << "a.psd" << unwritable;
    QTest::newRow("mp4") << "a.mp4" << video;
    QTest::newRow("MOV") << "a.MOV" << video;
}

void TestImageTransform::editSupportByName()
{
    QFETCH(QString, name);
    QFETCH(int, support);
    QVERIFY(orv::HeifEncoder::canEncodeHevc());
    QCOMPARE(int(PhotoEditor::editSupport("/photos/" + name)), support);
}

void TestImageTransform::writeBackKeepsDepth_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("16-bit png") << "deep.png" << QByteArray("png");
    QTest::newRow("16-bit tiff") << "deep.tif" << QByteArray("tiff");
}

void TestImageTransform::writeBackKeepsDepth()
{
    // Sixteen bits per channel, with values that eight bits cannot hold.
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QImage deep(4, 2, QImage::Format_RGBX64);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<QRgba64*>(deep.scanLine(y))[x] =
                QRgba64::fromRgba64(quint16(1000 + x), quint16(30000 + y), 65535, 65535);
    const QString file = path(name);
    QVERIFY(writeImage(file, deep, format));
    QCOMPARE(readPlain(file).depth(), 64);
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::flipHorizontal()),
             PhotoEditor::Outcome::written);
    const QImage edited = readPlain(file);
    QCOMPARE(edited.depth(), 64);
    QCOMPARE(reinterpret_cast<const QRgba64*>(edited.constScanLine(0))[0].red(), quint16(1003));
}

void TestImageTransform::writeBackKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");

    QTest::newRow("group-readable") << 0640 << false;
    QTest::newRow("private") << 0600 << false;
    QTest::newRow("readable by others, not the group") << 0604 << false;
    QTest::newRow("read-only") << 0444 << false;
    QTest::newRow("another user's, group-readable") << 0640 << true;
}

void TestImageTransform::writeBackKeepsPermissions()
{
    // The new file replaces the old one by a rename, and the backup is a new file: neither
    // may come with other rights or another owner than the photo.
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    // Anyone else is refused a write-protected photo, which other tests cover.
    if ((otherOwner || !(mode & 0200)) && ::geteuid() != 0)
        QSKIP("only root can give files away or write a write-protected photo");
    const QString file = makePhoto("mode.jpg", "jpeg");
    QFile::remove(PhotoEditor::backupPath(file));
    const uid_t uid = otherOwner ? 4321 : ::geteuid();
    const gid_t gid = otherOwner ? 8765 : ::getegid();
    QVERIFY(setAttributes(file, mode_t(mode), uid, gid));
    const auto sameAsThePhoto = [&](const QString& path) {
        const struct stat info = statOf(path);
        return (info.st_mode & 07777) == mode_t(mode) && info.st_uid == uid && info.st_gid == gid;
    };

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::written);
    QVERIFY2(sameAsThePhoto(PhotoEditor::backupPath(file)), "the backup");
    QVERIFY2(sameAsThePhoto(file), "the cropped photo");
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QVERIFY2(sameAsThePhoto(file), "the turned photo");
    QVERIFY(PhotoEditor::restoreFromBackup(file).restored);
    QVERIFY2(sameAsThePhoto(file), "the restored photo");
}

void TestImageTransform::editsKeepExtendedAttributesAndAcl_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("holds"); // "jpeg", "png", or "motion photo": a video after a JPEG
    QTest::addColumn<QString>("operation");
    QTest::newRow("rotate jpeg") << "x.jpg"
                                 << "jpeg"
                                 << "rotate";
    QTest::newRow("flip png") << "x.png"
                              << "png"
                              << "flip";
    QTest::newRow("crop") << "x.jpg"
                          << "jpeg"
                          << "crop";
    QTest::newRow("crop, then restore") << "x.jpg"
                                        << "jpeg"
                                        << "restore";
    QTest::newRow("png named .jpg, rotate") << "x.jpg"
                                            << "png"
                                            << "rotate";
    QTest::newRow("png named .jpg, crop, then restore") << "x.jpg"
                                                        << "png"
                                                        << "restore";
    QTest::newRow("motion photo, rotate") << "m.jpg"
                                          << "motion photo"
                                          << "rotate";
    QTest::newRow("motion photo, crop") << "m.jpg"
                                        << "motion photo"
                                        << "crop";
    QTest::newRow("motion photo, crop, then restore") << "m.jpg"
                                                      << "motion photo"
                                                      << "restore";
}

void TestImageTransform::editsKeepExtendedAttributesAndAcl()
{
    // What a desktop keeps with a photo (its tags, where it came from) and who else may open
    // it go with the photo through every edit, to its backup and back with a restore; the
    // ACL's mask never becomes the owning group's rights.
    // The backup holds the photo as it was, with what follows its picture, and a restore
    // brings that back byte for byte; a name that lies changes none of it.
    QFETCH(QString, fileName);
    QFETCH(QString, holds);
    QFETCH(QString, operation);
    const bool motion = holds == "motion photo";
    const QString file = makePhoto(fileName, motion ? "jpeg" : holds.toLatin1());
    QVERIFY(!file.isEmpty());
    QTemporaryDir scratch;
    const QByteArray video = motion ? motionVideo(scratch.path()) : QByteArray();
    if (motion) {
        QVERIFY(setMotionPhotoXmp(file, video.size()));
        QVERIFY(writeBytes(file, readAll(file) + video));
    }
    const QByteArray original = readAll(file);
    const QString backup = PhotoEditor::backupPath(file);
    const QByteArray name = QFile::encodeName(file);
    const QMap<QByteArray, QByteArray> attributes{
        {"user.xdg.tags", "holiday,beach"},
        {"user.xdg.origin.url", "https://example.org/photos/x.jpg"},
        {"user.baloo.rating", "8"}};
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        if (::setxattr(name.constData(), it.key().constData(), it.value().constData(),
                       size_t(it.value().size()), 0) != 0)
            QSKIP(qPrintable("the temporary folder keeps no user extended attributes: " +
                             QString::fromLocal8Bit(std::strerror(errno))));
    const acl_t acl = ::acl_from_text("u::rw-,u:777:rw-,g::r--,m::rw-,o::---");
    QVERIFY(acl);
    const int set = ::acl_set_file(name.constData(), ACL_TYPE_ACCESS, acl);
    ::acl_free(acl);
    if (set != 0)
        QSKIP(qPrintable("the temporary folder keeps no ACLs: " +
                         QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray acls = aclText(file);
    QVERIFY(acls.contains("user:777:rw-") && acls.contains("group::r--"));
    QCOMPARE(statOf(file).st_mode & 07777, mode_t(0660));

    QStringList carriers{file};
    if (operation == "rotate") {
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
                 PhotoEditor::Outcome::written);
    } else if (operation == "flip") {
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::flipHorizontal()),
                 PhotoEditor::Outcome::written);
    } else {
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
                 PhotoEditor::Outcome::written);
        QCOMPARE(readAll(backup), original);
        carriers << backup;
        if (operation == "restore") {
            QVERIFY(PhotoEditor::restoreFromBackup(file).restored);
            QCOMPARE(readAll(file), original);
            carriers = {file};
        }
    }
    QCOMPARE(magicFormat(file), motion ? QString("jpeg") : holds);
    if (motion)
        QVERIFY2(readAll(file).endsWith(video), "the video follows the picture");
    for (const QString& carrier : carriers) {
        const QByteArray which = QFileInfo(carrier).fileName().toUtf8();
        QCOMPARE(foreignAttributes(carrier), attributes);
        QVERIFY2(aclText(carrier) == acls, which + ":\n" + aclText(carrier));
        QVERIFY2((statOf(carrier).st_mode & 07777) == 0660, which);
    }
    QVERIFY2(::getxattr(name.constData(), "user.orvanta.crop-backup-of", nullptr, 0) < 0 &&
                 errno == ENODATA,
             "the photo took the backup's record");
}

void TestImageTransform::cropKeepsOneBackupOfTheOriginal()
{
    const QString file = makePhoto("a.jpg", "jpeg");
    const QByteArray original = readAll(file);
    const QString backup = path("__a.jpg.bak");
    QCOMPARE(PhotoEditor::backupPath(file), backup);

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QVERIFY2(!QFile::exists(backup), "a turn never writes a backup");
    const QByteArray turned = readAll(file);

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 1, 0.5))),
             PhotoEditor::Outcome::written);
    QCOMPARE(readAll(backup), turned);
    QVERIFY(log.contains("✅ 成功创建备份文件: __a.jpg.bak"));
    QVERIFY(log.contains("✅ 已创建裁切备份: a.jpg"));

    log.clear();
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::written);
    QCOMPARE(readAll(backup), turned);
    QVERIFY(log.contains("ℹ️ 备份文件已存在，跳过创建: __a.jpg.bak"));
    QVERIFY(readAll(file) != original);
}

void TestImageTransform::restoreAndBackupDeletion()
{
    const QString file = makePhoto("r.png", "png");
    const QByteArray original = readAll(file);
    const QString backup = PhotoEditor::backupPath(file);

    LogCapture log;
    QCOMPARE(PhotoEditor::restoreFromBackup(file), PhotoEditor::RestoreResult{});
    QVERIFY(log.contains("❌ 备份文件不存在: __r.png.bak"));
    QCOMPARE(readAll(file), original);
    log.clear();
    QVERIFY(PhotoEditor::deleteBackup(file));
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));

    // Crop, then turn: the restore brings back the picture from before the crop.
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))),
             PhotoEditor::Outcome::written);
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateLeft()),
             PhotoEditor::Outcome::written);
    log.clear();
    const PhotoEditor::RestoreResult restored = PhotoEditor::restoreFromBackup(file);
    QVERIFY(restored.restored && restored.photoReplaced);
    QCOMPARE(readAll(file), original);
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(log.lines(),
             QStringList({"✅ 成功从备份恢复原图: r.png", "✅ 已删除备份文件: __r.png.bak"}));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))),
             PhotoEditor::Outcome::written);
    QVERIFY(QFile::exists(backup));
    log.clear();
    QVERIFY(PhotoEditor::deleteBackup(file));
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(log.lines(), QStringList({"✅ 成功删除备份文件: __r.png.bak"}));
}

void TestImageTransform::restoreKeepsThePhotoWhenTheCopyFails()
{
    const QString folder = m_dir.filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/p.jpg";
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "jpeg"));
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::written);
    const QByteArray cropped = readAll(file);

    // No new entry can be made in the folder, so the copy of the backup could not be
    // written: that is seen before the copy is tried. A copy that fails as it is written is
    // the disk-fault test's "restore" rows.
    Immutable locked(folder);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    LogCapture log;
    const RestoreResult result = PhotoEditor::restoreFromBackup(file);
    QCOMPARE(result.cause.kind, FailureCause::Kind::folderNotWritable);
    QCOMPARE(result, (RestoreResult{.cause = result.cause}));
    QCOMPARE(log.lines(), QStringList({"❌ 照片所在文件夹不可写，未修改文件: " + file}));
    QCOMPARE(readAll(file), cropped);
    QVERIFY(QFile::exists(PhotoEditor::backupPath(file)));
}

namespace {

// A HEIC file holding two pictures at its top level, as a burst is stored.
QByteArray heicBurst()
{
    QTemporaryDir dir;
    const QString first = dir.filePath("one.heic");
    if (!MediaFixtures::writeHeic(first, QSize(16, 16)))
        return {};
    orv::HeifContext context(heif_context_alloc());
    heif_context_read_from_file(context.get(), QFile::encodeName(first).constData(), nullptr);
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder);
    heif_image* image = nullptr;
    heif_image_create(16, 16, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 16, 16, 8);
    int stride = 0;
    memset(heif_image_get_plane(image, heif_channel_interleaved, &stride), 0x80, 16 * 48);
    heif_context_encode_image(context.get(), image, encoder, nullptr, nullptr);
    heif_image_release(image);
    heif_encoder_release(encoder);
    const QString both = dir.filePath("two.heic");
    heif_context_write_to_file(context.get(), QFile::encodeName(both).constData());
    return readAll(both);
}

} // namespace

void TestImageTransform::refusesFormatsThatCannotBeWrittenBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<FailureCause>("cause");

    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(quadrantImage(QSize(8, 8)));
    }
    // An animation control chunk right after the header makes it an animated PNG.
    QByteArray apng = png.left(33);
    apng += QByteArray("\x00\x00\x00\x08", 4) + "acTL" + QByteArray("\x00\x00\x00\x02", 4) +
            QByteArray(4, '\0') + QByteArray("\x00\x00\x00\x00", 4);
    apng += png.mid(33);

    // A 2 x 2 BMP with a version 4 header and an alpha mask: 32-bit pixels with transparency.
    QByteArray bmp("BM", 2);
    const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    bmp += u32(14 + 108 + 16) + u32(0) + u32(14 + 108);
    bmp += u32(108) + u32(2) + u32(2) + u16(1) + u16(32) + u32(3) + u32(16) + u32(2835) +
           u32(2835) + u32(0) + u32(0);
    bmp += u32(0x00FF0000) + u32(0x0000FF00) + u32(0x000000FF) + u32(0xFF000000);
    bmp += u32(0x73524742) + QByteArray(36 + 12, '\0');
    bmp += u32(0x80FF0000) + u32(0xFF00FF00) + u32(0x400000FF) + u32(0x00FFFFFF);

    using Kind = FailureCause::Kind;
    const auto unwritable = [](const char* format) {
        return FailureCause{Kind::unwritableFormat, QString::fromLatin1(format)};
    };
    QTest::newRow("camera raw") << "IMG_1.CR2" << QByteArray("II*\0raw data", 12)
                                << unwritable("camera raw");
    QTest::newRow("dng") << "IMG_2.dng" << QByteArray("II*\0raw data", 12)
                         << unwritable("camera raw");
    QTest::newRow("cr3") << "x.cr3"
                         << QByteArray("\0\0\0\x18"
                                       "ftypcrx ",
                                       12)
                         << unwritable("camera raw");
    QTest::newRow("gif") << "anim.gif" << QByteArray("GIF89a\x08\x00\x08\x00", 10)
                         << unwritable("GIF");
    QTest::newRow("psd") << "layers.psd" << QByteArray("8BPS\0\x01", 6) << unwritable("PSD");
    QTest::newRow("heic burst") << "burst.heic" << heicBurst()
                                << FailureCause{Kind::severalPictures, "several pictures"};
    QTest::newRow("animated png") << "moving.png" << apng
                                  << FailureCause{Kind::severalPictures, "an animation"};
    QTest::newRow("bmp with transparency") << "alpha.bmp" << bmp << unwritable("transparent BMP");
}

void TestImageTransform::refusesFormatsThatCannotBeWrittenBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(FailureCause, cause);
    const QString file = path(name);
    QVERIFY(writeBytes(file, content));
    verifyTurnAndCropRefused(file, "❌ 此格式无法原样写回，未修改文件: " + file, cause);
    QCOMPARE(readAll(file), content);
}

void TestImageTransform::refusesJpegCodingsTheDecoderCannotRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("coding");
    const QImage picture = quadrantImage(QSize(64, 48));
    const QByteArray baseline = JpegFixtures::encode(picture, {});
    JpegFixtures::Coding progressive;
    progressive.progressive = true;
    QTest::newRow("12-bit samples, extended sequential")
        << JpegFixtures::withFrame(baseline, 0xC1, 12) << "12-bit JPEG";
    QTest::newRow("12-bit samples, progressive")
        << JpegFixtures::withFrame(JpegFixtures::encode(picture, progressive), 0xC2, 12)
        << "12-bit JPEG";
    QTest::newRow("lossless, 16-bit samples")
        << JpegFixtures::withFrame(baseline, 0xC3, 16) << "lossless JPEG";
    QTest::newRow("lossless, arithmetic-coded")
        << JpegFixtures::withFrame(baseline, 0xCB, 8) << "lossless JPEG";
    QTest::newRow("a differential frame")
        << JpegFixtures::withFrame(baseline, 0xC5, 8) << "hierarchical JPEG";
    QTest::newRow("hierarchical, a baseline first frame")
        << JpegFixtures::withHierarchy(baseline) << "hierarchical JPEG";
}

void TestImageTransform::refusesJpegCodingsTheDecoderCannotRead()
{
    // The decoder fails on these only once the edit is under way: the menus offer no edit,
    // and one asked for anyway is refused before a backup is made.
    QFETCH(QByteArray, content);
    QFETCH(QString, coding);
    const QString file = path("coded.jpg");
    QVERIFY(writeBytes(file, content));
    QCOMPARE(PhotoEditor::editSupport(file), PhotoEditor::EditSupport::undecodableCoding);
    QCOMPARE(PhotoEditor::heldFormatName(file), coding);
    verifyTurnAndCropRefused(file, "❌ 无法读取图片: " + file,
                             {FailureCause::Kind::undecodableCoding, coding});
}

void TestImageTransform::backupThatCannotBeWrittenCancelsTheCrop()
{
    // A folder that even root cannot write is seen before the backup is tried; a backup
    // that fails for another reason is the disk-fault test's "crop" row.
    const QString folder = m_dir.filePath("readonly");
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + "/c.jpg";
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "jpeg"));
    const QByteArray original = readAll(file);

    Immutable locked(folder);
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    LogCapture log;
    const PhotoEditor::EditResult result =
        PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5)));
    QCOMPARE(result, PhotoEditor::Outcome::refused);
    QCOMPARE(result.cause.kind, FailureCause::Kind::folderNotWritable);
    QCOMPARE(log.lines(), QStringList({"❌ 照片所在文件夹不可写，未修改文件: " + file}));
    QCOMPARE(readAll(file), original);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"c.jpg"}));
}

namespace {

// The operations the tests below take a photo through by name: "rotate jpeg", "flip png" (the
// only one on a PNG), "crop", and those that need a crop backup first: "crop with a backup",
// "restore", "delete", "delete backup".
bool needsBackup(const QString& operation)
{
    return operation == "crop with a backup" || operation == "restore" || operation == "delete" ||
           operation == "delete backup";
}

// The photo of an operation in `folder`: p.jpg, or p.png for "flip png", cropped first where
// the operation needs a backup; `original` gets its bytes before that crop. Empty when it
// could not be made.
QString photoForOperation(const QString& folder, const QString& operation,
                          QByteArray* original = nullptr)
{
    const bool png = operation == "flip png";
    const QString file = folder + (png ? "/p.png" : "/p.jpg");
    if (!writeImage(file, quadrantImage(QSize(64, 48)), png ? "png" : "jpeg"))
        return {};
    if (original)
        *original = readAll(file);
    if (needsBackup(operation) &&
        PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) !=
            PhotoEditor::Outcome::written)
        return {};
    return file;
}

ImageTransform transformOfOperation(const QString& operation)
{
    if (operation == "rotate jpeg")
        return ImageTransform::rotateRight();
    if (operation == "flip png")
        return ImageTransform::flipHorizontal();
    return ImageTransform::crop(QRectF(0, 0, 0.5, 0.5));
}

// Asks for an edit or a restore that must be refused: whether it says the photo was left
// untouched (refused, nothing put back), and why.
std::pair<bool, FailureCause> refusedOperation(const QString& file, const QString& operation)
{
    if (operation == "restore") {
        const RestoreResult result = PhotoEditor::restoreFromBackup(file);
        return {!result.photoReplaced && !result.restored, result.cause};
    }
    const PhotoEditor::EditResult result =
        PhotoEditor::transformFile(file, transformOfOperation(operation));
    return {result == PhotoEditor::Outcome::refused, result.cause};
}

} // namespace

void TestImageTransform::refusesWhatTheUserMayNotWrite_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("protectFolder"); // else the photo alone is made read-only
    for (const char* operation : {"rotate jpeg", "flip png", "crop", "restore"}) {
        QTest::addRow("write-protected photo, %s", operation) << QString(operation) << false;
        QTest::addRow("folder not writable, %s", operation) << QString(operation) << true;
    }
}

void TestImageTransform::refusesWhatTheUserMayNotWrite()
{
    // A rename into a writable folder would replace even a read-only photo, so the user's
    // rights are asked first, and nothing is touched: no backup, no temporary.
    ORV_RUN_AS_NOBODY();
    QFETCH(QString, operation);
    QFETCH(bool, protectFolder);
    QTemporaryDir dir;
    const QString folder = dir.filePath("photos");
    QVERIFY(QDir().mkpath(folder));
    const QString file = photoForOperation(folder, operation);
    QVERIFY(!file.isEmpty());
    const QByteArray before = readAll(file);
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    AsNobody::ModeGuard modes;
    QVERIFY(protectFolder ? modes.set(folder, AsNobody::closedFolder)
                          : modes.set(file, AsNobody::readOnly));
    const FailureCause::Kind expected =
        protectFolder ? FailureCause::Kind::folderNotWritable : FailureCause::Kind::writeProtected;
    QCOMPARE(PhotoEditor::writeAccess(file).kind, expected);

    LogCapture log;
    const auto [untouched, cause] = refusedOperation(file, operation);
    QVERIFY(untouched);
    QCOMPARE(cause.kind, expected);
    QCOMPARE(log.lines(), QStringList({(protectFolder ? "❌ 照片所在文件夹不可写，未修改文件: "
                                                      : "❌ 照片受写保护，未修改文件: ") +
                                       file}));
    QCOMPARE(readAll(file), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entries);
}

void TestImageTransform::refusesAnotherUsersPhotoInAStickyFolder_data()
{
    QTest::addColumn<QString>("operation");
    for (const char* operation : {"rotate jpeg", "crop", "restore", "delete", "delete backup"})
        QTest::newRow(operation) << QString(operation);
}

void TestImageTransform::refusesAnotherUsersPhotoInAStickyFolder()
{
    // In a sticky folder (like /tmp) only the owner of a file, or of the folder, may rename
    // over it or remove it, however writable the file is: another user's photo there is
    // refused before anything is touched, and a deletion leaves the photo and its backup.
    // Root makes the folder, the photo and its backup; nobody edits them.
    QFETCH(QString, operation);
    if (::geteuid() == 0) {
        const AsNobody::StickyFolder sticky;
        QVERIFY(sticky.isValid());
        const QString file = photoForOperation(sticky.path(), operation);
        QVERIFY(!file.isEmpty());
        QVERIFY(AsNobody::StickyFolder::openToAll(
            needsBackup(operation) ? QStringList{file, PhotoEditor::backupPath(file)}
                                   : QStringList{file}));
        ORV_RUN_AS_NOBODY();
    }
    const QString folder = AsNobody::stickyFolder();
    if (folder.isEmpty())
        QSKIP("only root can make another user's photo for this test");
    const QString file = folder + "/p.jpg";
    const QByteArray before = readAll(file);
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(entries.size(), needsBackup(operation) ? 2 : 1);
    QVERIFY(::access(QFile::encodeName(file).constData(), W_OK) == 0);
    QCOMPARE(PhotoEditor::writeAccess(file).kind, FailureCause::Kind::notOwnerInStickyFolder);

    LogCapture log;
    if (operation == "delete") {
        QCOMPARE(deleteAsTheLibraryDoes(file), QStringList());
        QVERIFY2(log.containsPrefix("Error deleting image p.jpg: "),
                 qPrintable(log.lines().join('\n')));
    } else if (operation == "delete backup") {
        QVERIFY(!PhotoEditor::deleteBackup(file));
        QCOMPARE(log.lines(), QStringList({"❌ 删除备份文件失败: " +
                                           QString::fromLocal8Bit(std::strerror(EPERM))}));
    } else {
        const auto [untouched, cause] = refusedOperation(file, operation);
        QVERIFY(untouched);
        QCOMPARE(cause.kind, FailureCause::Kind::notOwnerInStickyFolder);
        QCOMPARE(
            log.lines(),
            QStringList({"❌ 照片属于其他用户，所在文件夹只允许所有者替换，未修改文件: " + file}));
    }
    QCOMPARE(readAll(file), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entries);
}

void TestImageTransform::refusesDamagedPhotos_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    // False: every edit leaves the file as it is, for its boxes cannot be written again with
    // what follows them.
    QTest::addColumn<bool>("writable");

    const QImage picture = texturedImage(QSize(160, 120));
    QTemporaryDir dir;
    const auto encoded = [&dir, &picture](const char* name, const QByteArray& format) {
        const QString file = dir.filePath(name);
        return writeImage(file, picture, format) ? readAll(file) : QByteArray();
    };
    const QByteArray jpeg = encoded("a.jpg", "jpeg");
    const QByteArray png = encoded("a.png", "png");
    const QByteArray webp = encoded("a.webp", "webp");
    QTest::newRow("jpeg, whole") << "w.jpg" << jpeg << false << true;
    QTest::newRow("jpeg, cut short") << "d.jpg" << cutShort(jpeg) << true << true;
    QTest::newRow("jpeg, corrupt scan") << "d.jpg" << withCorruptJpegScan(jpeg) << true << true;
    QTest::newRow("png, whole") << "w.png" << png << false << true;
    QTest::newRow("png, cut short") << "d.png" << cutShort(png) << true << true;
    QTest::newRow("png, bad checksum") << "d.png" << withBadPngChecksum(png) << true << true;
    QTest::newRow("png, corrupt image data") << "d.png" << withCorruptPngData(png) << true << true;
    QTest::newRow("webp, whole") << "w.webp" << webp << false << true;
    QTest::newRow("webp, cut short") << "d.webp" << cutShort(webp) << true << true;
    QByteArray heic;
    if (orv::HeifEncoder::canEncodeHevc() &&
        MediaFixtures::writeHeic(dir.filePath("a.heic"), QSize(160, 120)))
        heic = readAll(dir.filePath("a.heic"));
    QTest::newRow("heic, whole") << "w.heic" << heic << false << true;
    QTest::newRow("heic, cut short") << "d.heic" << cutShort(heic) << true << true;
    // Data a program appended after the picture is no damage, whether or not it looks like
    // the start of a box.
    const auto appended = [&heic](const QByteArray& tail) {
        return heic.isEmpty() ? QByteArray() : heic + tail;
    };
    QTest::newRow("heic, text appended")
        << "t.heic" << appended("TRAILER-DATA-XYZ") << false << false;
    QTest::newRow("heic, three bytes appended") << "t.heic" << appended("abc") << false << false;
    QTest::newRow("heic, half a media data box appended")
        << "d.heic" << appended(QByteArray::fromHex("00010000") + "mdat" + "xyz") << true << true;
}

void TestImageTransform::refusesDamagedPhotos()
{
    // Qt's JPEG reader fills what is missing with grey and reports success; written back,
    // the damage would stay for good. The photo keeps its bytes, and a crop makes no backup.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, damaged);
    QFETCH(bool, writable);
    if (content.isEmpty())
        QSKIP("no HEVC encoder here to make the HEIC fixture");
    QCOMPARE(orv::PictureDamage::ofBytes(content).has_value(), damaged);
    for (const char* edit : {"flipHorizontal", "rotateRight", "crop"}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QVERIFY(writeBytes(file, content));
        LogCapture log;
        const PhotoEditor::EditResult result =
            PhotoEditor::transformFile(file, transformNamed(edit));
        if (!damaged && writable) {
            QVERIFY2(result == PhotoEditor::Outcome::written, edit);
            continue;
        }
        if (!damaged) {
            QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
            QCOMPARE(readAll(file), content);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
            continue;
        }
        QVERIFY2(result == PhotoEditor::Outcome::refused, edit);
        QCOMPARE(result.cause.kind, FailureCause::Kind::damaged);
        QVERIFY(!result.cause.detail.isEmpty());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("❌ 图片已损坏，未修改文件: " + file + " ("),
                 qPrintable(log.lines().first()));
        QCOMPARE(readAll(file), content);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

namespace {

// Every file of `folder`, hidden ones too, with its content.
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readAll(folder + "/" + name));
    return files;
}

} // namespace

void TestImageTransform::failedCropLeavesTheFolderAsItWas_data()
{
    QTest::addColumn<QString>("backup"); // what lies at the backup's name before the crop
    QTest::addColumn<QString>("failure");
    QTest::newRow("no backup, the photo cannot be decoded") << "none"
                                                            << "undecodable";
    QTest::newRow("no backup, the disk is full when the new photo is written") << "none"
                                                                               << "disk full";
    QTest::newRow("the photo's own backup, the photo cannot be decoded") << "own"
                                                                         << "undecodable";
    QTest::newRow("another photo's backup, the photo cannot be decoded") << "another photo's"
                                                                         << "undecodable";
    QTest::newRow("another photo's backup, the disk is full when the new photo is written")
        << "another photo's"
        << "disk full";
}

void TestImageTransform::failedCropLeavesTheFolderAsItWas()
{
    // A crop that fails after its backup was made takes away that backup, and that one
    // only: a backup that was there stays, and one that another photo's crop left and this
    // crop set aside goes back under its name.
    QFETCH(QString, backup);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString file = dir.filePath("x.jpg");
    if (failure == "undecodable")
        QVERIFY(writeBytes(file, QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg")));
    else
        QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "jpeg"));
    const QString backupFile = PhotoEditor::backupPath(file);
    if (backup == "own") {
        QVERIFY(writeBytes(backupFile, "the photo before an earlier crop"));
        QVERIFY(CropBackup::record(backupFile, *CropBackup::fingerprintOfFile(file)));
    } else if (backup == "another photo's") {
        QVERIFY(writeBytes(backupFile, "the original of a deleted photo of the same name"));
    }
    const QMap<QString, QByteArray> before = folderContents(dir.path());

    LogCapture log;
    PhotoEditor::EditResult result;
    const ImageTransform crop = ImageTransform::crop(QRectF(0, 0, 0.5, 0.5));
    if (failure == "disk full") {
        // The backup is written whole; the disk fills up as the new photo is written.
        std::optional<DiskFaults::Scope> full;
        DiskFaults::Hook hook(dir.path(), Call::fdatasync,
                              [&] { full.emplace(dir.path(), Call::write, ENOSPC); });
        result = PhotoEditor::transformFile(file, crop);
        QVERIFY(hook.ran());
        QVERIFY(log.contains("❌ 保存图片失败: " + QString::fromLocal8Bit(std::strerror(ENOSPC))));
    } else {
        result = PhotoEditor::transformFile(file, crop);
        QVERIFY(log.contains("❌ 无法读取图片: " + file));
    }
    QCOMPARE(result, PhotoEditor::Outcome::failed);
    QCOMPARE(folderContents(dir.path()), before);
    if (backup == "own")
        QVERIFY2(CropBackup::belongsTo(backupFile, file), "the backup is still the photo's");
}

void TestImageTransform::interruptedWriteLeavesTheOriginal()
{
    const QString file = makePhoto("big.png", "png", 1, QSize(400, 300));
    // Noise does not compress, so the new file is far larger than the limit below.
    QImage noise(400, 300, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) | 0xFF000000u);
    const QByteArray original = readAll(file);
    {
        FileSizeLimit limit(original.size() + 1024);
        LogCapture log;
        QVERIFY(!PhotoWriter::save(noise, file));
        QVERIFY(log.containsPrefix("❌ 保存图片失败: "));
    }
    QCOMPARE(readAll(file), original);
    QCOMPARE(QDir(m_dir.path()).entryList({"big*"}, QDir::Files | QDir::Hidden),
             QStringList({"big.png"}));
}

void TestImageTransform::diskFaultsKeepThePhoto_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("error");

    const struct {
        const char* name;
        Call call;
        int error;
    } faults[] = {{"disk full at write", Call::write, ENOSPC},
                  {"I/O error at write", Call::write, EIO},
                  {"I/O error at data flush", Call::fdatasync, EIO},
                  {"disk full at data flush", Call::fdatasync, ENOSPC},
                  {"I/O error at close", Call::close, EIO},
                  {"I/O error at folder sync", Call::fsync, EIO}};
    for (const char* operation :
         {"rotate jpeg", "flip png", "crop", "crop with a backup", "restore"})
        for (const auto& fault : faults)
            QTest::addRow("%s, %s", operation, fault.name)
                << QString(operation) << fault.call << fault.error;
}

void TestImageTransform::diskFaultsKeepThePhoto()
{
    // Until the new file is on the disk the photo stays as it was, and a backup goes only
    // after the restored photo is there. A fault at the folder sync comes after the rename:
    // the new file stands, but the edit or restore still reports failure.
    QFETCH(QString, operation);
    QFETCH(Call, call);
    QFETCH(int, error);
    const bool afterRename = call == Call::fsync;
    const QString reason = QString::fromLocal8Bit(std::strerror(error));

    QTemporaryDir dir;
    QByteArray original;
    const QString file = photoForOperation(dir.path(), operation, &original);
    QVERIFY(!file.isEmpty());
    const QString backup = PhotoEditor::backupPath(file);
    const QByteArray before = readAll(file);
    const bool hadBackup = QFile::exists(backup);

    LogCapture log;
    QStringList expectedLines;
    QByteArray expectedPhoto = before;
    if (operation == "restore") {
        RestoreResult result;
        {
            DiskFaults::Scope fault(dir.path(), call, error);
            result = PhotoEditor::restoreFromBackup(file);
        }
        QCOMPARE(result, (RestoreResult{.photoReplaced = afterRename,
                                        .restored = false,
                                        .cause = FailureCause::fromErrno(error)}));
        expectedLines << "❌ 从备份恢复失败: " + reason;
        if (afterRename)
            expectedPhoto = original;
    } else {
        PhotoEditor::EditResult outcome;
        {
            DiskFaults::Scope fault(dir.path(), call, error);
            outcome = PhotoEditor::transformFile(file, transformOfOperation(operation));
        }
        QCOMPARE(outcome.cause, FailureCause::fromErrno(error));
        QCOMPARE(outcome.cause.kind,
                 error == ENOSPC ? FailureCause::Kind::diskFull : FailureCause::Kind::ioError);
        if (operation == "crop") {
            // The backup is written first, and the crop stops when it fails.
            QCOMPARE(outcome, PhotoEditor::Outcome::failed);
            expectedLines << "❌ 创建备份文件失败: " + reason << "❌ 创建备份失败，取消裁切操作";
        } else {
            QCOMPARE(outcome, afterRename ? PhotoEditor::Outcome::replacedUnsynced
                                          : PhotoEditor::Outcome::failed);
            if (operation == "crop with a backup")
                expectedLines << "ℹ️ 备份文件已存在，跳过创建: __p.jpg.bak"
                              << "✅ 已创建裁切备份: p.jpg";
            expectedLines << "❌ 保存图片失败: " + reason << "❌ 图片变换保存失败: " + file;
            if (afterRename)
                expectedPhoto.clear();
        }
    }
    QVERIFY2(!DiskFaults::failedPaths().isEmpty(), "the fault was never hit");
    QCOMPARE(log.lines(), expectedLines);
    if (expectedPhoto.isEmpty())
        QVERIFY(readAll(file) != before);
    else
        QCOMPARE(readAll(file), expectedPhoto);
    // A backup that was there stays whole; a crop whose backup failed leaves none, or, when
    // only the folder sync failed, a complete one.
    if (hadBackup)
        QCOMPARE(readAll(backup), original);
    else
        QCOMPARE(QFile::exists(backup), afterRename && operation == "crop");
    if (QFile::exists(backup))
        QCOMPARE(readAll(backup), original);
    QStringList leftovers = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    leftovers.removeAll(QFileInfo(file).fileName());
    leftovers.removeAll(QFileInfo(backup).fileName());
    QCOMPARE(leftovers, QStringList());
}

void TestImageTransform::editSweepsStaleTemporaries()
{
    // An edit sweeps the folder for what killed edits left there, but a name is no proof:
    // files named exactly like our temporaries, however old, are the user's unless they carry
    // our mark (the writer's own tests cover those that do).
    QTemporaryDir dir;
    const QString file = dir.filePath("a.jpg");
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "jpeg"));
    const int old = int(orv::AtomicFileWriter::staleAge.count()) + 60;
    const QStringList kept = {"a.jpg.orvanta-Ab12Cd.tmp", "b.png.orvanta-Xy34Zw.tmp",
                              "a.jpg.orvanta-Qq11Ww.tmp", "a.jpg.Ab12Cd",
                              "a.jpg.orvanta.tmp",        "a.jpg.orvanta-Ab12Cd.tmp.jpg"};
    for (const QString& name : kept) {
        QVERIFY(writeBytes(dir.filePath(name), readAll(file)));
        if (name != "a.jpg.orvanta-Qq11Ww.tmp")
            QVERIFY(setAge(dir.filePath(name), old));
    }

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);
    QStringList expected = kept + QStringList{"a.jpg"};
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

void TestImageTransform::editsOfOneFileRunOneAfterAnother()
{
    // Three quarter turns queued at once end as one turn to the left only when each edit
    // reads what the one before it wrote.
    const QString file = makePhoto("q.png", "png");
    FileEditQueue queue;
    QList<QFuture<bool>> edits;
    for (int i = 0; i < 3; ++i)
        edits << queue.run<bool>(file, [file] {
            return PhotoEditor::transformFile(file, ImageTransform::rotateRight()) ==
                   PhotoEditor::Outcome::written;
        });
    for (auto& edit : edits)
        QVERIFY(edit.result());
    QCOMPARE(quadrantCode(readPlain(file)), QString("GWRB"));

    // Jobs of one file never overlap; jobs of different files do.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    const auto job = [&] {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
    };
    QList<QFuture<void>> jobs;
    for (int i = 0; i < 4; ++i)
        jobs << queue.run<void>("/same/file.jpg", job);
    for (auto& j : jobs)
        j.waitForFinished();
    QCOMPARE(mostAtOnce.load(), 1);

    // Two files: the first job waits for the second to start, which it can only do when
    // the two run side by side.
    std::atomic<int> started{0};
    const auto meet = [&started] {
        ++started;
        QDeadlineTimer deadline(5000);
        while (started.load() < 2 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return started.load() == 2;
    };
    QList<QFuture<bool>> pair{queue.run<bool>("/other/1.jpg", meet),
                              queue.run<bool>("/other/2.jpg", meet)};
    QVERIFY(pair[0].result() && pair[1].result());
}

namespace {

// A copy of this test run as another process, by ORV_EDIT_CHILD:
//   "rotate": turns ORV_EDIT_PHOTO right; exits 0 when the turn was written.
//   "no-xattr", "no-xattr-unrecordable", "no-xattr-moved": a crop backup scenario in
//   ORV_EDIT_FOLDER, a file system without user extended attributes; exits 0 when it held,
//   77 when the folder has such attributes.
constexpr char kChildMode[] = "ORV_EDIT_CHILD";
constexpr int kSkipped = 77;

int childFailed(const char* what)
{
    std::fprintf(stderr, "child: %s\n", what);
    return 1;
}

// 0 when the folder keeps no user extended attributes, else the child's exit code.
int withoutAttributes(const QString& folder)
{
    const QString probe = folder + "/probe";
    if (!writeBytes(probe, "x"))
        return childFailed("cannot write in the folder");
    const bool hasAttributes =
        ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0 ||
        (errno != ENOTSUP && errno != EOPNOTSUPP);
    QFile::remove(probe);
    return hasAttributes ? kSkipped : 0;
}

// The photo of a scenario: a.png made in `folder`, on `fileSystem`, which must keep no user
// extended attributes. Without a file, `exitCode` is the child's.
struct ScenarioPhoto {
    QString file;
    QByteArray original;
    int exitCode = 0;
};

ScenarioPhoto scenarioPhoto(const QString& fileSystem, const QString& folder)
{
    if (const int skipped = withoutAttributes(fileSystem))
        return {{}, {}, skipped};
    const QString file = folder + "/a.png";
    if (!QDir().mkpath(folder) || !writeImage(file, quadrantImage(QSize(64, 48)), "png"))
        return {{}, {}, childFailed("cannot write the photo")};
    return {file, readAll(file), 0};
}

// A crop that makes the backup, then a turn that keeps it the photo's.
bool cropAndTurn(const QString& file)
{
    return PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) ==
               PhotoEditor::Outcome::written &&
           PhotoEditor::transformFile(file, ImageTransform::rotateRight()) ==
               PhotoEditor::Outcome::written;
}

// A crop whose backup cannot be recorded, the data folder being unusable, is not made; once
// the folder can be used again the crop goes ahead and its restore works.
int runUnrecordableScenario(const QString& folder)
{
    const ScenarioPhoto photo = scenarioPhoto(folder, folder);
    if (photo.file.isEmpty())
        return photo.exitCode;
    const QString& file = photo.file;
    const QString backup = PhotoEditor::backupPath(file);
    const QString blocker = qEnvironmentVariable("XDG_DATA_HOME") + "/Orvanta";
    if (!writeBytes(blocker, "a file where the data folder would be"))
        return childFailed("cannot block the data folder");
    const PhotoEditor::EditResult refused =
        PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1)));
    if (refused == PhotoEditor::Outcome::written)
        return childFailed("the crop went ahead with a backup it could not record");
    if (refused.cause.kind != FailureCause::Kind::backupNotRecorded)
        return childFailed("the crop did not say that the backup could not be recorded");
    if (readAll(file) != photo.original || QFileInfo::exists(backup))
        return childFailed("the refused crop touched the photo or left a backup");
    if (!QFile::remove(blocker))
        return childFailed("cannot unblock the data folder");
    if (PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) !=
        PhotoEditor::Outcome::written)
        return childFailed("the crop was not written once the record could be kept");
    if (!PhotoEditor::restoreFromBackup(file).restored || readAll(file) != photo.original)
        return childFailed("the restore did not bring the original back");
    return 0;
}

// The record stays true when the photo's folder is renamed or moved outside the program.
int runMovedFolderScenario(const QString& folder)
{
    const QString trip = folder + "/trip";
    const ScenarioPhoto photo = scenarioPhoto(folder, trip);
    if (photo.file.isEmpty())
        return photo.exitCode;
    if (!cropAndTurn(photo.file))
        return childFailed("the edits were not written");
    const QString moved = folder + "/albums/2024 trip";
    if (!QDir().mkpath(folder + "/albums") ||
        ::rename(QFile::encodeName(trip).constData(), QFile::encodeName(moved).constData()) != 0)
        return childFailed("cannot move the folder");
    if (!PhotoEditor::restoreFromBackup(moved + "/a.png").restored ||
        readAll(moved + "/a.png") != photo.original)
        return childFailed("the restore in the moved folder did not bring the original back");
    return 0;
}

int runNoXattrScenario(const QString& folder)
{
    const ScenarioPhoto photo = scenarioPhoto(folder, folder);
    if (photo.file.isEmpty())
        return photo.exitCode;
    const QString& file = photo.file;
    const QString backup = PhotoEditor::backupPath(file);
    // The record kept in the data folder lets a crop, a turn and a restore go as anywhere.
    if (!cropAndTurn(file))
        return childFailed("the edits were not written");
    if (!PhotoEditor::restoreFromBackup(file).restored || readAll(file) != photo.original)
        return childFailed("the restore did not bring the original back");
    // A backup the user deletes takes its record along.
    if (PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) !=
            PhotoEditor::Outcome::written ||
        !PhotoEditor::deleteBackup(file) || QFileInfo::exists(backup))
        return childFailed("the backup of a crop could not be deleted");
    // Another file put at the backup's name does not inherit the record.
    if (PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) !=
        PhotoEditor::Outcome::written)
        return childFailed("the second crop was not written");
    const QByteArray cropped = readAll(file);
    if (!QFile::remove(backup) || !writeImage(backup, brightnessImage(QSize(64, 48)), "png"))
        return childFailed("cannot replace the backup");
    const RestoreResult refused = PhotoEditor::restoreFromBackup(file);
    if (refused.restored || refused.photoReplaced || readAll(file) != cropped)
        return childFailed("a backup put there by someone else was restored");
    return 0;
}

// A crop that fails after making its backup takes the backup's record in the data folder
// away with it.
int runFailedCropScenario(const QString& folder)
{
    if (const int skipped = withoutAttributes(folder))
        return skipped;
    const QString file = folder + "/broken.jpg";
    if (!writeBytes(file, QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg")))
        return childFailed("cannot write the photo");
    if (PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))) !=
        PhotoEditor::Outcome::failed)
        return childFailed("the crop of a photo that cannot be decoded did not fail");
    if (QFileInfo::exists(PhotoEditor::backupPath(file)))
        return childFailed("the failed crop left its backup");
    if (!QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/Orvanta/CropBackups")
             .entryList(QDir::Files)
             .isEmpty())
        return childFailed("the failed crop left the record of its backup");
    return 0;
}

int runRotate(const QString& photo)
{
    return PhotoEditor::transformFile(photo, ImageTransform::rotateRight()) ==
                   PhotoEditor::Outcome::written
               ? 0
               : 1;
}

QProcess* startChild(const QString& mode, const QMap<QString, QString>& environment,
                     const QString& program = {}, const QStringList& arguments = {})
{
    auto* child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildMode, mode);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, arguments);
    return child;
}

} // namespace

void TestImageTransform::stoppedQueueDropsWhatHasNotStarted()
{
    // The owner of a queue stops it: the edit running ends, an edit still waiting behind it
    // never starts, a deletion once asked for runs all the same, and nothing starts later.
    std::atomic<bool> release{false};
    std::atomic<bool> waitingRan{false};
    FileEditQueue queue;
    std::atomic<bool> started{false};
    QFuture<bool> running = queue.run<bool>("/q/a.jpg", [&release, &started] {
        started = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    QFuture<bool> waiting =
        queue.run<bool>("/q/a.jpg", [&waitingRan] { return waitingRan = true; });
    QFuture<bool> deletion = queue.runToEnd<bool>("/q/a.jpg", [] { return true; });
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    queue.stop();
    releaser.join();
    QVERIFY(running.isFinished() && !running.isCanceled() && running.result());
    QVERIFY(waiting.isFinished() && waiting.isCanceled());
    QVERIFY(!waitingRan.load());
    QVERIFY(deletion.isFinished() && !deletion.isCanceled() && deletion.result());
    QFuture<bool> later = queue.run<bool>("/q/b.jpg", [] { return true; });
    QVERIFY(later.isFinished() && later.isCanceled());
}

void TestImageTransform::backupOfAnotherPictureIsNeverRestored_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("turned"); // the photo is turned before the restore is asked for
    QTest::newRow("a deleted photo's, found by a new photo of the same name")
        << "reused name" << false;
    QTest::newRow("a deleted photo's, the new photo turned since") << "reused name" << true;
    QTest::newRow("put there by another program") << "other program" << false;
    QTest::newRow("put there by another program, the photo turned since")
        << "other program" << true;
    QTest::newRow("the photo rewritten by another program after the crop") << "rewritten" << false;
    QTest::newRow("made by an older version, without a record") << "no record" << false;
}

void TestImageTransform::backupOfAnotherPictureIsNeverRestored()
{
    // A backup that is not the original of the photo as this program left it never goes
    // over the photo; a crop keeps it, set aside under another name, and backs up the photo.
    QFETCH(QString, how);
    QFETCH(bool, turned);
    QTemporaryDir dir;
    const QString file = dir.filePath("a.png");
    const QString backup = PhotoEditor::backupPath(file);
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "png"));
    if (how == "other program") {
        QVERIFY(writeBytes(backup, readAll(file)));
    } else {
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))),
                 PhotoEditor::Outcome::written);
        if (how == "no record")
            QVERIFY(::removexattr(QFile::encodeName(backup).constData(),
                                  "user.orvanta.crop-backup-of") == 0);
    }
    const QByteArray stale = readAll(backup);
    if (how == "reused name")
        QVERIFY(QFile::remove(file));
    if (how != "no record")
        QVERIFY(writeImage(file, brightnessImage(QSize(40, 30)), "png"));
    // A turn of the photo does not make the backup its own.
    if (turned)
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
                 PhotoEditor::Outcome::written);
    const QByteArray photo = readAll(file);
    QVERIFY(photo != stale);

    LogCapture log;
    const RestoreResult refused = PhotoEditor::restoreFromBackup(file);
    QVERIFY(!refused.restored && !refused.photoReplaced);
    QCOMPARE(log.lines(), QStringList({"❌ 备份文件不属于当前照片，拒绝恢复: __a.png.bak"}));
    QCOMPARE(readAll(file), photo);
    QCOMPARE(readAll(backup), stale);

    log.clear();
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 1, 0.5))),
             PhotoEditor::Outcome::written);
    QVERIFY2(log.contains("⚠️ 备份文件不属于当前照片，已移至: __a.png (1).bak"),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(readAll(dir.filePath("__a.png (1).bak")), stale);
    QCOMPARE(readAll(backup), photo);
    QVERIFY(PhotoEditor::restoreFromBackup(file).restored);
    QCOMPARE(readAll(file), photo);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"__a.png (1).bak", "a.png"}));
}

void TestImageTransform::backupRecordWithoutExtendedAttributes_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("edits, restores and a backup put there by someone else") << "no-xattr";
    QTest::newRow("the data folder cannot keep the record") << "no-xattr-unrecordable";
    QTest::newRow("the photo's folder moved") << "no-xattr-moved";
    QTest::newRow("a crop that fails") << "no-xattr-failed-crop";
}

void TestImageTransform::backupRecordWithoutExtendedAttributes()
{
    // Where the file system keeps no user attributes (ramfs, mounted in a private mount
    // namespace of a child), the record lives in the data folder and works the same.
    QFETCH(QString, scenario);
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty() || ::geteuid() != 0)
        QSKIP("mounting a file system without extended attributes needs root and unshare");
    QTemporaryDir mountPoint;
    QTemporaryDir data;
    std::unique_ptr<QProcess> child(startChild(
        scenario, {{"ORV_EDIT_FOLDER", mountPoint.path()}, {"XDG_DATA_HOME", data.path()}}, unshare,
        {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
         "mount -t ramfs ramfs \"$1\" || exit 77; exec \"$0\"",
         QCoreApplication::applicationFilePath(), mountPoint.path()}));
    QVERIFY(child->waitForFinished(60000));
    if (child->exitCode() == kSkipped)
        QSKIP("no file system without extended attributes could be mounted");
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    // The records in the data folder went with their backups, but for the last one.
    if (scenario == "no-xattr")
        QCOMPARE(QDir(data.filePath("Orvanta/CropBackups")).entryList(QDir::Files).size(), 1);
}

void TestImageTransform::twoProcessesTakeTurns_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("shown"); // after this edit and the other copy's right turn
    QTest::newRow("a turn while a turn is written") << "rotateRight"
                                                    << "WBGR";
    QTest::newRow("a turn while a crop is written") << "crop"
                                                    << "BRBR";
}

void TestImageTransform::twoProcessesTakeTurns()
{
    // This process edits the photo; while its edit is written but not yet in place, another
    // copy of the program turns it right. The photo ends with both edits, and the crop's
    // backup, which the other copy's turn keeps, still brings back the original.
    QFETCH(QString, mine);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString file = dir.filePath("t.png");
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "png"));
    const QByteArray original = readAll(file);
    std::unique_ptr<QProcess> child;
    PhotoEditor::Outcome outcome;
    {
        DiskFaults::Hook hook(dir.path(), Call::fdatasync, [&] {
            child.reset(startChild("rotate", {{"ORV_EDIT_PHOTO", file}}));
            // Long enough for a copy that does not wait to read and write the photo.
            child->waitForFinished(1500);
        });
        outcome = PhotoEditor::transformFile(file, transformNamed(mine)).outcome;
        QVERIFY(hook.ran());
    }
    QCOMPARE(outcome, PhotoEditor::Outcome::written);
    if (child->state() != QProcess::NotRunning)
        QVERIFY(child->waitForFinished(60000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(quadrantCode(readPlain(file)), shown);
    if (mine != "crop")
        return;
    QCOMPARE(readAll(PhotoEditor::backupPath(file)), original);
    QVERIFY(PhotoEditor::restoreFromBackup(file).restored);
    QCOMPARE(readAll(file), original);
}

void TestImageTransform::cropRacingRestoreLosesNoOriginal()
{
    // A restore and a second crop started together: whichever goes first, the original is
    // afterwards either the photo (restored) or the backup (the crop came first).
    for (int round = 0; round < 6; ++round) {
        QTemporaryDir dir;
        const QString file = dir.filePath("r.png");
        QVERIFY(writeImage(file, quadrantImage(QSize(1200, 900)), "png"));
        const QByteArray original = readAll(file);
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.75, 1))),
                 PhotoEditor::Outcome::written);
        std::atomic<int> ready{0};
        const auto together = [&ready] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
        };
        RestoreResult restored;
        PhotoEditor::Outcome cropped{};
        std::thread restore([&] {
            together();
            restored = PhotoEditor::restoreFromBackup(file);
        });
        std::thread crop([&] {
            together();
            cropped = PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1)))
                          .outcome;
        });
        restore.join();
        crop.join();
        QVERIFY(restored.restored);
        QCOMPARE(cropped, PhotoEditor::Outcome::written);
        const QString backup = PhotoEditor::backupPath(file);
        QVERIFY2(readAll(file) == original ||
                     (QFile::exists(backup) && readAll(backup) == original),
                 qPrintable(QString("round %1: the original is lost").arg(round)));
    }
}

void TestImageTransform::photoChangedByAnotherWriterIsLeftAlone_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("how");
    for (const char* operation : {"rotate", "crop", "restore"})
        for (const char* how : {"writes it in place", "replaces the photo"})
            QTest::addRow("%s, the other writer %s", operation, how)
                << QString(operation) << QString(how);
    // Same size, same inode, same modification time: only the change time tells. (A crop
    // would read the changed photo after its backup is made, which a flipped byte of a PNG
    // stops earlier.)
    for (const char* operation : {"rotate", "restore"})
        QTest::addRow("%s, the other writer flips a byte and puts the time back", operation)
            << QString(operation) << QString("flips a byte");
}

void TestImageTransform::photoChangedByAnotherWriterIsLeftAlone()
{
    // Another program writes the photo after this one read it and before the edited file is
    // put in its place: the edit is refused and the photo stays as the other program made it.
    QFETCH(QString, operation);
    QFETCH(QString, how);
    const bool byRename = how == "replaces the photo";
    QTemporaryDir dir;
    const QString file = dir.filePath("w.png");
    QVERIFY(writeImage(file, quadrantImage(QSize(64, 48)), "png"));
    if (operation == "restore")
        QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 1))),
                 PhotoEditor::Outcome::written);
    QByteArray theirs;
    {
        QBuffer buffer(&theirs);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(brightnessImage(QSize(30, 20)));
    }
    const auto otherWriter = [&] {
        if (how == "flips a byte") {
            const struct stat before = statOf(file);
            QFile photo(file);
            if (!photo.open(QIODevice::ReadWrite) || !photo.seek(photo.size() / 2))
                return;
            QByteArray byte = photo.read(1);
            byte[0] = char(byte[0] ^ 0x01);
            photo.seek(photo.size() / 2);
            photo.write(byte);
            photo.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
            theirs = readAll(file);
        } else if (byRename) {
            const QString next = dir.filePath("their-copy");
            writeBytes(next, theirs);
            ::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData());
        } else {
            writeBytes(file, theirs);
        }
    };

    LogCapture log;
    {
        DiskFaults::Hook hook(dir.path(), Call::fdatasync, otherWriter);
        if (operation == "restore") {
            const RestoreResult refused = PhotoEditor::restoreFromBackup(file);
            QVERIFY(!refused.restored && !refused.photoReplaced);
        } else {
            const ImageTransform transform = operation == "rotate"
                                                 ? ImageTransform::rotateRight()
                                                 : ImageTransform::crop(QRectF(0, 0, 0.5, 0.5));
            QCOMPARE(PhotoEditor::transformFile(file, transform), PhotoEditor::Outcome::failed);
        }
        QVERIFY(hook.ran());
    }
    QVERIFY2(log.contains(operation == "restore" ? "❌ 图片已被其他程序修改，未恢复原图: " + file
                                                 : "❌ 图片已被其他程序修改，未保存变换: " + file),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(readAll(file), theirs);
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    left.removeAll("__w.png.bak");
    QCOMPARE(left, QStringList({"w.png"}));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray mode = qgetenv(kChildMode); !mode.isEmpty()) {
        if (mode == "rotate")
            return runRotate(qEnvironmentVariable("ORV_EDIT_PHOTO"));
        if (mode == "no-xattr")
            return runNoXattrScenario(qEnvironmentVariable("ORV_EDIT_FOLDER"));
        if (mode == "no-xattr-unrecordable")
            return runUnrecordableScenario(qEnvironmentVariable("ORV_EDIT_FOLDER"));
        if (mode == "no-xattr-moved")
            return runMovedFolderScenario(qEnvironmentVariable("ORV_EDIT_FOLDER"));
        if (mode == "no-xattr-failed-crop")
            return runFailedCropScenario(qEnvironmentVariable("ORV_EDIT_FOLDER"));
        return 2;
    }
    TestImageTransform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagetransform.moc"

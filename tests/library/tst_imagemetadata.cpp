/*
 * Checks how ImageMetadata reads photo files. Each test writes a small fixture into a temporary
 * folder: a JPEG whose EXIF block Exiv2 fills, a Fujifilm RAF built byte by byte, a PNG, text,
 * movies, a HEIC or a FIFO. It then loads the fixture by local file URL and either compares the
 * record's display strings or checks that no record comes back. Data-driven rows pair EXIF entries
 * with the strings expected, and TimeZoneOverride switches TZ around a load to show that camera
 * dates are not shifted by the local zone. The formatters and the date parser are tested directly
 * on values.
 */
#include "HostileFiles.h"
#include "MediaFixtures.h"
#include "library/ImageMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstdlib>
#include <ctime>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

using ExifEntries = QList<QPair<QString, QString>>;
// Registers the list with Qt's meta-type system so it can serve as a QTest column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(ExifEntries)

// Switches the process time zone for the life of the object.
class TimeZoneOverride {
public:
    // Saves TZ, and whether it was set at all, before overwriting it, so the destructor can tell
    // an absent variable from an empty one.
    explicit TimeZoneOverride(const char* zone)
        : m_old(qgetenv("TZ")), m_hadOld(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library reread TZ; without it, local time conversions could keep using
        // the previous zone.
        tzset();
    }
    ~TimeZoneOverride()
    {
        // Restores the exact earlier state: a variable that was absent is removed rather than set
        // to an empty value, then tzset rereads it.
        if (m_hadOld)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_hadOld;
};

// Each slot with a _data partner runs once for every row that the partner adds.
class tst_ImageMetadata : public QObject {
    Q_OBJECT

private slots:
    void loadFromExif_data();
    void loadFromExif();
    void datesIgnoreTheLocalZone_data();
    void datesIgnoreTheLocalZone();
    void dateFallsBackToFileAttributes();
    void pngWithoutExif();
    void notAnImage();
    void movieHasNoPhotoRecord_data();
    void movieHasNoPhotoRecord();
    void heicHasItsExifReadByLibheif();
    void cameraRawReadByLibRaw_data();
    void cameraRawReadByLibRaw();
    void specialFileHasNoRecord();
    void shutterSpeedFormatting_data();
    void shutterSpeedFormatting();
    void apertureFormatting_data();
    void apertureFormatting();
    void parseExifDate_data();
    void parseExifDate();

private:
    // A small JPEG carrying the given EXIF entries. A value "<empty ushort>" adds an empty
    // array of that key; every other value is read in the key's own EXIF type.
    QString writeJpeg(const ExifEntries& entries);
    // A Fujifilm RAF file as LibRaw reads it: its container header, a JPEG preview whose
    // EXIF block holds `entries`, the directory that gives the sensor's size, and blank
    // sensor data.
    QString writeFujiRaw(const QString& name, const ExifEntries& entries, QSize sensor);

    QTemporaryDir m_dir;
    // Numbers the JPEGs that writeJpeg makes, so every call gets a fresh name (photo1.jpg,
    // photo2.jpg, ...) inside m_dir, which is removed with the test object.
    int m_count = 0;
};

QString tst_ImageMetadata::writeJpeg(const ExifEntries& entries)
{
    const QString path = m_dir.filePath(QStringLiteral("photo%1.jpg").arg(++m_count));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Qt writes a plain JPEG first; an empty path tells the caller that the fixture could not be
    // made, which loadFromExif checks.
    if (!image.save(path, "JPEG"))
        return {};
    auto file = Exiv2::ImageFactory::open(path.toStdString());
    file->readMetadata();
    Exiv2::ExifData exif;
    for (const auto& [key, value] : entries) {
        // The marker adds a UShort value with no components, which a string assignment would not
        // give; it lets a row test an ISOSpeedRatings tag that is present but empty.
        if (value == QLatin1String("<empty ushort>")) {
            Exiv2::UShortValue empty;
            exif.add(Exiv2::ExifKey(key.toStdString()), &empty);
        } else {
            // operator[] creates the key and parses the string in the tag's own EXIF type, for
            // example "28/10" as a rational and "100 200" as two shorts.
            exif[key.toStdString()] = value.toStdString();
        }
    }
    file->setExifData(exif);
    file->writeMetadata();
    return path;
}

QString tst_ImageMetadata::writeFujiRaw(const QString& name, const ExifEntries& entries,
                                        QSize sensor)
{
    Exiv2::ExifData exif;
    for (const auto& [key, value] : entries)
        exif[key.toStdString()] = value.toStdString();
    Exiv2::Blob tiff;
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, exif);
    // The APP1 payload is the six-byte Exif header and then the TIFF data. In the preview, SOI (2
    // bytes), the APP1 marker (2), the length (2) and this header put the TIFF data at offset 12.
    // The length field is app1.size() + 2 because a JPEG segment length counts its own two bytes.
    const QByteArray app1 =
        QByteArray("Exif\0\0", 6) +
        QByteArray(reinterpret_cast<const char*>(tiff.data()), qsizetype(tiff.size()));
    // The preview's segment length and every header and directory field are written big-endian,
    // while the TIFF data inside the preview stays little-endian.
    const auto be16 = [](quint16 v) {
        QByteArray bytes(2, '\0');
        qToBigEndian(v, bytes.data());
        return bytes;
    };
    const auto be32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToBigEndian(v, bytes.data());
        return bytes;
    };
    // The EXIF block starts 12 bytes into the preview, where LibRaw looks for it.
    const QByteArray preview =
        QByteArray("\xFF\xD8\xFF\xE1", 4) + be16(quint16(app1.size() + 2)) + app1 + "\xFF\xD9";
    // Tag 0x100 holds the raw size, 0x121 the picture size, each as height then width.
    QByteArray directory = be32(2);
    // After the big-endian count of 2, each entry takes 8 bytes: the tag, a length of 4, then two
    // 16-bit sizes, so the directory is always 20 bytes.
    for (quint16 tag : {quint16(0x100), quint16(0x121)})
        directory +=
            be16(tag) + be16(4) + be16(quint16(sensor.height())) + be16(quint16(sensor.width()));
    // Blank sensor data at two bytes a pixel: a 64 x 48 sensor gives 6144 bytes.
    const QByteArray sensorData(sensor.width() * sensor.height() * 2, '\0');

    // A 160-byte header, followed in order by the preview, the directory and the sensor data; the
    // fields at 84, 92 and 100 hold each part's big-endian offset and size.
    QByteArray header(160, '\0');
    header.replace(0, 28, "FUJIFILMCCD-RAW 0201FF383501");
    header.replace(0x3c, 4, "0100");
    const quint32 previewAt = quint32(header.size());
    const quint32 directoryAt = previewAt + quint32(preview.size());
    // Worked example: the preview starts at 160, the directory at 160 + preview size, and the
    // sensor data 20 bytes after that.
    const quint32 sensorAt = directoryAt + quint32(directory.size());
    header.replace(84, 8, be32(previewAt) + be32(quint32(preview.size())));
    header.replace(92, 8, be32(directoryAt) + be32(quint32(directory.size())));
    header.replace(100, 8, be32(sensorAt) + be32(quint32(sensorData.size())));

    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A failed open or write returns an empty path, which cameraRawReadByLibRaw checks before
    // loading.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(header + preview + directory + sensorData) < 0)
        return {};
    return path;
}

void tst_ImageMetadata::loadFromExif_data()
{
    // Each row gives EXIF entries and the five values expected. A missing value shows as "N/A",
    // "ISO N/A" or "f/—", and orientation defaults to 1.
    QTest::addColumn<ExifEntries>("exif");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("shutter");
    QTest::addColumn<QString>("aperture");
    QTest::addColumn<quint32>("orientation");

    using E = ExifEntries;
    // ISOSpeedRatings holds two shorts and only the first is shown; FNumber 28/10 shows as f/2.8.
    QTest::newRow("full record") << E{{"Exif.Image.Model", "Orvo X100"},
                                      {"Exif.Image.Orientation", "6"},
                                      {"Exif.Photo.ExposureTime", "1/250"},
                                      {"Exif.Photo.FNumber", "28/10"},
                                      {"Exif.Photo.ISOSpeedRatings", "100 200"}}
                                 << "Orvo X100"
                                 << "ISO 100"
                                 << "1/250 s"
                                 << "f/2.8" << 6u;
    QTest::newRow("2.85 rounds up in double precision")
        << E{{"Exif.Photo.FNumber", "285/100"}} << "N/A"
        << "ISO N/A"
        << "N/A"
        << "f/2.9" << 1u;
    QTest::newRow("whole f-number") << E{{"Exif.Photo.FNumber", "8/1"}} << "N/A"
                                    << "ISO N/A"
                                    << "N/A"
                                    << "f/8" << 1u;
    // APEX values alone: a shutter value of 8 gives 2^-8 = 1/256 s, and an aperture value of 5
    // gives sqrt(2)^5 ≈ 5.66, shown as f/5.7.
    QTest::newRow("APEX values only")
        << E{{"Exif.Photo.ShutterSpeedValue", "8/1"}, {"Exif.Photo.ApertureValue", "5/1"}} << "N/A"
        << "ISO N/A"
        << "1/256 s"
        << "f/5.7" << 1u;
    // ExposureTime 5/4 = 1.25 s shows as 1.3 s, and the APEX shutter value, which alone would give
    // 1/256 s, is not used.
    QTest::newRow("exposure time wins over APEX")
        << E{{"Exif.Photo.ExposureTime", "5/4"}, {"Exif.Photo.ShutterSpeedValue", "8/1"}} << "N/A"
        << "ISO N/A"
        << "1.3 s"
        << "f/—" << 1u;
    // A zero exposure time shows as N/A, the same as a missing one.
    QTest::newRow("zero exposure") << E{{"Exif.Photo.ExposureTime", "0/1"}} << "N/A"
                                   << "ISO N/A"
                                   << "N/A"
                                   << "f/—" << 1u;
    // An ISOSpeedRatings tag with no components falls through to ISOSpeed.
    QTest::newRow("empty ratings, ISO speed")
        << E{{"Exif.Photo.ISOSpeedRatings", "<empty ushort>"}, {"Exif.Photo.ISOSpeed", "400"}}
        << "N/A"
        << "ISO 400"
        << "N/A"
        << "f/—" << 1u;
    QTest::newRow("no ISO at all") << E{{"Exif.Photo.ExposureTime", "1/60"}} << "N/A"
                                   << "ISO N/A"
                                   << "1/60 s"
                                   << "f/—" << 1u;
}

void tst_ImageMetadata::loadFromExif()
{
    QFETCH(ExifEntries, exif);
    const QString path = writeJpeg(exif);
    QVERIFY(!path.isEmpty());

    // load takes a URL; the record's fileName is the file's bare name, not its full path.
    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QCOMPARE(metadata->fileName, QFileInfo(path).fileName());
    QTEST(metadata->cameraModel, "camera");
    QTEST(metadata->iso, "iso");
    QTEST(metadata->shutterSpeed, "shutter");
    QTEST(metadata->aperture, "aperture");
    QTEST(metadata->orientation, "orientation");
}

void tst_ImageMetadata::datesIgnoreTheLocalZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<ExifEntries>("exif");
    QTest::addColumn<QString>("shown");

    using E = ExifEntries;
    // The same three rows run under each zone and expect the same text, so a date shifted by the
    // local offset fails under any zone other than UTC.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        QTest::addRow("original, %s", zone)
            << QByteArray(zone) << E{{"Exif.Photo.DateTimeOriginal", "2023:05:01 14:30:00"}}
            << "2023-05-01 14:30:00";
        // A DateTimeOriginal that cannot be parsed falls back to DateTimeDigitized, and the TIFF
        // DateTime is used when neither photo date is present.
        QTest::addRow("malformed original, valid digitized, %s", zone)
            << QByteArray(zone)
            << E{{"Exif.Photo.DateTimeOriginal", "yesterday"},
                 {"Exif.Photo.DateTimeDigitized", "2022:12:24 08:05:09"}}
            << "2022-12-24 08:05:09";
        QTest::addRow("TIFF date last, %s", zone)
            << QByteArray(zone) << E{{"Exif.Image.DateTime", "2021:01:02 03:04:05"}}
            << "2021-01-02 03:04:05";
    }
}

void tst_ImageMetadata::datesIgnoreTheLocalZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(ExifEntries, exif);
    // The zone is switched before the JPEG is written and read, and it is restored when override
    // leaves scope at the end of the row.
    const TimeZoneOverride override(zone.constData());
    const QString path = writeJpeg(exif);
    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QTEST(metadata->creationDate, "shown");
}

void tst_ImageMetadata::dateFallsBackToFileAttributes()
{
    const QString path = writeJpeg({{"Exif.Photo.DateTimeOriginal", "not a date"}});
    const QFileInfo info(path);
    // The expected date is the birth time where the file system reports one, otherwise the
    // modification time. Formatting it with formatDisplayDate keeps the comparison independent of
    // the display format.
    const QDateTime expected = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QCOMPARE(metadata->creationDate, ImageMetadata::formatDisplayDate(expected));
}

void tst_ImageMetadata::pngWithoutExif()
{
    const QString path = m_dir.filePath(QStringLiteral("plain.png"));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(path, "PNG"));

    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QCOMPARE(metadata->fileName, QStringLiteral("plain.png"));
    QCOMPARE(metadata->cameraModel, QStringLiteral("N/A"));
    QCOMPARE(metadata->iso, QStringLiteral("ISO N/A"));
    QCOMPARE(metadata->shutterSpeed, QStringLiteral("N/A"));
    QCOMPARE(metadata->aperture, QStringLiteral("f/—"));
    QCOMPARE(metadata->orientation, 1u);
    // Without EXIF, the date comes from the file's own times, which the test cannot predict, so
    // only the YYYY-MM-DD HH:MM:SS shape is checked.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)")
                 .match(metadata->creationDate)
                 .hasMatch(),
             qPrintable(metadata->creationDate));
}

void tst_ImageMetadata::notAnImage()
{
    const QString path = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just some words, not pixels\n");
    file.close();
    // Both a text file and a path that does not exist must give an empty result.
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(path)));
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(m_dir.filePath("missing.jpg"))));
}

void tst_ImageMetadata::movieHasNoPhotoRecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Matroska") << "clip.mkv";
    QTest::newRow("MP4 named as a JPEG") << "clip-named.jpg";
    QTest::newRow("Matroska named as a PNG") << "clip-named.png";
}

void tst_ImageMetadata::movieHasNoPhotoRecord()
{
    QFETCH(QString, name);
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    // exiv2's movie parsers crash on damaged files, and a movie under a photo's name holds no
    // picture: whatever its name, a movie has no photo record, and the reader lives.
    const QString clip =
        m_dir.filePath(QStringLiteral("source.") + (name.endsWith("jpg") ? "mp4" : "mkv"));
    QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(32, 24), 10));
    const QString path = m_dir.filePath(QStringLiteral("dated-") + name);
    // ffmpeg copies the streams without re-encoding and adds a creation_time tag, so the movie
    // carries a date of its own; the load must still return nothing.
    QVERIFY(MediaFixtures::runFfmpeg({"-i", clip, "-c", "copy", "-metadata",
                                      "creation_time=2021-06-01T10:20:30Z", "-f",
                                      name.endsWith("jpg") ? "mp4" : "matroska", path}));
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(path)));

    // Nor has a movie cut short.
    QFile whole(path);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QString cut = m_dir.filePath(QStringLiteral("cut-") + name);
    QFile part(cut);
    QVERIFY(part.open(QIODevice::WriteOnly));
    // Only the first 360 bytes are kept, leaving a truncated container.
    part.write(whole.read(360));
    part.close();
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(cut)));
}

void tst_ImageMetadata::heicHasItsExifReadByLibheif()
{
    Exiv2::ExifData exif;
    // The EXIF block is built from typed values and encoded as TIFF data, which is then passed to
    // writeHeic.
    exif["Exif.Image.Model"] = "Orvo H1";
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    const QString path = m_dir.filePath(QStringLiteral("camera.heic"));
    // A missing HEVC encoder skips the test rather than failing it.
    if (!MediaFixtures::writeHeic(
            path, QSize(64, 48), 1,
            QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()))))
        QSKIP("libheif has no HEVC encoder here");
    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QCOMPARE(metadata->cameraModel, QStringLiteral("Orvo H1"));
    QCOMPARE(metadata->iso, QStringLiteral("ISO 800"));
    QCOMPARE(metadata->aperture, QStringLiteral("f/1.8"));

    // A HEIC file with a broken box is no record, and never reaches exiv2.
    const QString broken = m_dir.filePath(QStringLiteral("broken.heic"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HostileFiles::isoFile(
        "heic", HostileFiles::isoBox("meta", QByteArray(12, '\0'), 0x7FFFFFF0)));
    file.close();
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(broken)));
}

void tst_ImageMetadata::cameraRawReadByLibRaw_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ExifEntries>("exif");
    QTest::addColumn<QSize>("sensor");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("shutter");
    QTest::addColumn<QString>("aperture");

    using E = ExifEntries;
    QTest::newRow("full record") << "DSCF0001.RAF"
                                 << E{{"Exif.Image.Make", "FUJIFILM"},
                                      {"Exif.Image.Model", "X-T3"},
                                      {"Exif.Photo.DateTimeOriginal", "2023:05:01 14:30:00"},
                                      {"Exif.Photo.ExposureTime", "1/250"},
                                      {"Exif.Photo.FNumber", "28/10"},
                                      {"Exif.Photo.ISOSpeedRatings", "400"}}
                                 << QSize(64, 48) << "X-T3"
                                 << "2023-05-01 14:30:00"
                                 << "ISO 400"
                                 << "1/250 s"
                                 << "f/2.8";
    QTest::newRow("long exposure, portrait odd sensor")
        << "night.raf"
        << E{{"Exif.Image.Make", "FUJIFILM"},
             {"Exif.Image.Model", "X-E4"},
             {"Exif.Photo.DateTimeOriginal", "2022:12:31 23:59:58"},
             {"Exif.Photo.ExposureTime", "5/2"},
             {"Exif.Photo.FNumber", "8/1"},
             {"Exif.Photo.ISOSpeedRatings", "12800"}}
        << QSize(45, 67) << "X-E4"
        << "2022-12-31 23:59:58"
        << "ISO 12800"
        << "2.5 s"
        << "f/8";
    QTest::newRow("no shot details")
        << "bare.RAF" << E{{"Exif.Image.Make", "FUJIFILM"}, {"Exif.Image.Model", "X100V"}}
        << QSize(64, 48) << "X100V" << QString() << "ISO N/A"
        << "N/A"
        << "f/—";
}

void tst_ImageMetadata::cameraRawReadByLibRaw()
{
    // exiv2 never sees a RAF or CR3; LibRaw reads the same headers instead. Whatever the
    // local zone, the camera's wall-clock time is shown as it stands.
    QFETCH(QString, name);
    QFETCH(ExifEntries, exif);
    QFETCH(QSize, sensor);
    QFETCH(QString, date);
    const QString path = writeFujiRaw(name, exif, sensor);
    QVERIFY(!path.isEmpty());
    // The zone is set after the file is written and before the load; the expected dates are the
    // camera's text unchanged.
    TimeZoneOverride zone("America/St_Johns");

    const auto metadata = ImageMetadata::load(QUrl::fromLocalFile(path));
    QVERIFY(metadata);
    QCOMPARE(metadata->fileName, name);
    QTEST(metadata->cameraModel, "camera");
    QTEST(metadata->iso, "iso");
    QTEST(metadata->shutterSpeed, "shutter");
    QTEST(metadata->aperture, "aperture");
    // An empty date column marks the row without DateTimeOriginal, so the date cannot be predicted
    // and only its shape is checked.
    if (date.isEmpty()) // from the file itself
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)")
                     .match(metadata->creationDate)
                     .hasMatch(),
                 qPrintable(metadata->creationDate));
    else
        QCOMPARE(metadata->creationDate, date);
}

void tst_ImageMetadata::specialFileHasNoRecord()
{
    const QString fifo = m_dir.filePath(QStringLiteral("waiting.jpg"));
    // The pipe carries a .jpg name, so its extension alone cannot rule it out.
    QVERIFY(HostileFiles::makeFifo(fifo));
    // Opening the FIFO would block here until the test times out.
    QVERIFY(!ImageMetadata::load(QUrl::fromLocalFile(fifo)));
}

void tst_ImageMetadata::shutterSpeedFormatting_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("shown");
    // The expected strings show that below one second the reciprocal is rounded (1/0.6 ≈ 1.67 →
    // 1/2, 1/0.9 ≈ 1.11 → 1/1). From one second up, one decimal is kept and a trailing .0 dropped
    // (1.25 → 1.3, 2.04 → 2).
    QTest::newRow("0.004") << 0.004 << "1/250 s";
    QTest::newRow("0.6") << 0.6 << "1/2 s";
    QTest::newRow("0.9") << 0.9 << "1/1 s";
    QTest::newRow("1") << 1.0 << "1 s";
    QTest::newRow("1.25") << 1.25 << "1.3 s";
    QTest::newRow("2.04") << 2.04 << "2 s";
    QTest::newRow("30") << 30.0 << "30 s";
    // Zero, negative, NaN and values out of integer range all show N/A.
    QTest::newRow("0") << 0.0 << "N/A";
    QTest::newRow("negative") << -1.0 << "N/A";
    QTest::newRow("NaN") << qQNaN() << "N/A";
    QTest::newRow("too long for an integer") << 1e30 << "N/A";
    QTest::newRow("too short for an integer") << 1e-30 << "N/A";
}

void tst_ImageMetadata::shutterSpeedFormatting()
{
    QFETCH(double, seconds);
    QTEST(ImageMetadata::formatShutterSpeed(seconds), "shown");
}

void tst_ImageMetadata::apertureFormatting_data()
{
    QTest::addColumn<double>("fNumber");
    QTest::addColumn<QString>("shown");
    // One decimal place is shown, and a whole number drops it (8.0 → f/8); 2.85 comes out as
    // f/2.9.
    QTest::newRow("2.8") << 2.8 << "f/2.8";
    QTest::newRow("8.0") << 8.0 << "f/8";
    QTest::newRow("2.85") << 2.85 << "f/2.9";
    // Zero, NaN and infinity all show the dash placeholder.
    QTest::newRow("0") << 0.0 << "f/—";
    QTest::newRow("NaN") << qQNaN() << "f/—";
    QTest::newRow("infinite") << qInf() << "f/—";
}

void tst_ImageMetadata::apertureFormatting()
{
    QFETCH(double, fNumber);
    QTEST(ImageMetadata::formatAperture(fNumber), "shown");
}

void tst_ImageMetadata::parseExifDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QDateTime>("utc"); // compared only for texts that carry their offset

    const QDateTime none;
    // The offset is taken away to reach UTC: 14:30:00.250 at +02:00 becomes 12:30:00.250 UTC, and
    // Z means an offset of zero.
    QTest::newRow("offset with fraction")
        << "2023:05:01 14:30:00.250+02:00" << true
        << QDateTime(QDate(2023, 5, 1), QTime(12, 30, 0, 250), Qt::UTC);
    QTest::newRow("offset Z") << "2023:05:01 14:30:00Z" << true
                              << QDateTime(QDate(2023, 5, 1), QTime(14, 30), Qt::UTC);
    // Texts without an offset only have to parse, with colons, dashes or slashes in the date;
    // their QDateTime is left invalid, so no instant is compared.
    QTest::newRow("fraction") << "2023:05:01 14:30:00.5" << true << none;
    QTest::newRow("colons") << "2023:05:01 14:30:00" << true << none;
    QTest::newRow("dashes") << "2023-05-01 14:30:00" << true << none;
    QTest::newRow("slashes") << "2023/05/01 14:30:00" << true << none;
    // A camera's blank date of spaces and colons, an impossible 30 February and a date without a
    // time must all fail to parse.
    QTest::newRow("blank camera date") << "    :  :     :  :  " << false << none;
    QTest::newRow("impossible day") << "2023:02:30 10:00:00" << false << none;
    QTest::newRow("date only") << "2023:05:01" << false << none;
}

void tst_ImageMetadata::parseExifDate()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(QDateTime, utc);
    const auto date = ImageMetadata::parseExifDate(text);
    QCOMPARE(date.has_value(), parses);
    // date is dereferenced only when utc is valid, which rows set only where parses is true.
    if (utc.isValid())
        QCOMPARE(date->toUTC(), utc);
}

// Runs the test object under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(tst_ImageMetadata)
#include "tst_imagemetadata.moc"

// Export into a folder: converted JPEG and camera-raw files, copies, unique names, the
// quality clamp, orientation and the failure paths.

#include "AsNobody.h"
#include "DiskFaults.h"
#include "EditFixtures.h"
#include "HostileFiles.h"
#include "JpegFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/Exporter.h"
#include "library/OrvManage.h"

#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace EditFixtures;
using DiskFaults::Call;

Q_DECLARE_METATYPE(DiskFaults::Call)

namespace {

// Tallies what one export reported. Exported and failed start at -1, so a completion that never
// ran cannot be mistaken for a run that reported zero.
struct Counts {
    int calls = 0;
    int exported = -1;
    int failed = -1;
};

// Makes a completion that counts its own calls and keeps the last exported and failed totals. It
// holds the Counts by reference, so the Counts must outlive the export. The tests read it as soon
// as exportImages returns.
Exporter::Completion recordInto(Counts& counts)
{
    return [&counts](int exported, int failed) {
        ++counts.calls;
        counts.exported = exported;
        counts.failed = failed;
    };
}

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& p : paths)
        list << QUrl::fromLocalFile(p);
    return list;
}

// Lists plain and hidden files only, sorted by name. Sub-folders are left out. Hidden files are
// included so that a leftover dot-file in the export folder would still show up.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The first luminance quantiser of a baseline JPEG: libjpeg's table scaled for the quality,
// 1 at quality 100 and 80 at quality 10.
int firstLuminanceQuantiser(const QByteArray& jpeg)
{
    // Walks the JPEG segments, starting at offset 2 to skip the start-of-image marker. Each
    // segment is 0xFF, a marker byte and a big-endian length that counts itself, so the next
    // segment starts 2 + length further on. The loop bound keeps index i + 5 inside the data.
    // Anything that is not a marker ends the walk with -1.
    for (int i = 2; i + 5 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF)
            return -1;
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        // At the quantisation-table segment, byte i + 4 holds the precision and table number, and
        // byte i + 5 is the table's first value. Per libjpeg's scaling, quality 50 keeps the base
        // value 16. Quality 10 scales it by 5000/10 = 500%, giving 80. Quality 100 scales it to 0,
        // which is raised to 1.
        if (marker == 0xDB)
            return uchar(jpeg[i + 5]);
        i += 2 + length;
    }
    return -1;
}

// A copy of this test exports the file named here into the folder ORV_EXPORT_TARGET and is
// killed on the way.
constexpr char kKilledExport[] = "ORV_KILLED_EXPORT";

// Runs only in a child process started by killedExportLeavesNoDebris through the environment. It
// sets the unnamed-file feature, arms a kill at the chosen call in the target folder, then exports
// one file. If the process survives the export, it returns 3.
int killedExport(const QString& file)
{
    const QString folder = qEnvironmentVariable("ORV_EXPORT_TARGET");
    DiskFaults::FeatureScope features(folder, {qEnvironmentVariableIntValue("ORV_UNNAMED") != 0});
    DiskFaults::Scope kill(folder, Call(qEnvironmentVariableIntValue("ORV_KILL_AT")),
                           DiskFaults::killProcess);
    Exporter::exportImages({QUrl::fromLocalFile(file)}, QUrl::fromLocalFile(folder), 2048, 0.9,
                           [](int, int) {});
    return 3; // not killed
}

// Reads the pixels as stored and ignores any orientation tag. The checks below therefore prove
// that the exported pixels themselves are upright.
QImage readPlain(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read();
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. Each run gets fresh, empty source and
    // target folders, so names such as photo (1).jpg depend only on that run.
    void init()
    {
        m_source.reset(new QTemporaryDir);
        m_target.reset(new QTemporaryDir);
        QVERIFY(m_source->isValid() && m_target->isValid());
    }

    void uniqueNames_data();
    void uniqueNames();
    void sameJpegThreeTimes();
    void progressCountsAndStops();
    void copiesOtherFilesByteForByte();
    void copiesKeepTheirPermissions_data();
    void copiesKeepTheirPermissions();
    void qualityIsClamped_data();
    void qualityIsClamped();
    void convertsUprightWithinTheLimit();
    void smallPhotosAreNotEnlarged();
    void exportsCameraRaw();
    void unreadableFiles();
    void decodesWhatTheFileHolds_data();
    void decodesWhatTheFileHolds();
    void damagedJpegsFail_data();
    void damagedJpegsFail();
    void concurrentExportsIntoOneFolder();
    void createsTheTargetFolder();
    void targetFolderThatCannotBeCreated();
    void writerErrors();
    void diskFaultsFailTheExport_data();
    void diskFaultsFailTheExport();
    void killedExportLeavesNoDebris_data();
    void killedExportLeavesNoDebris();
    void folderTheUserMayNotWrite();
    void emptyListDoesNothing();

private:
    QString source(const QString& name) const { return m_source->filePath(name); }
    QString target() const { return m_target->path(); }
    // Writes a quadrant picture whose upright size is the given size, stored turned for the
    // orientation, and tags it when the orientation is not 1. It returns an empty path on any
    // failure, so the following export or comparison fails visibly.
    QString jpeg(const QString& name, QSize size = QSize(64, 48), quint32 orientation = 1)
    {
        const QString file = source(name);
        if (!writeImage(file, storedForOrientation(quadrantImage(size), orientation), "jpeg"))
            return {};
        if (orientation != 1 &&
            !setExif(file, {{"Exif.Image.Orientation", std::to_string(orientation)}}))
            return {};
        return file;
    }

    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_target;
};

void TestExport::uniqueNames_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("expected");

    // The last column is the name uniqueDestinationURL should pick, given the existing entries. An
    // entry ending in '/' is made as a folder.
    QTest::newRow("free") << QStringList() << "photo.jpg"
                          << "photo.jpg";
    QTest::newRow("taken") << QStringList{"photo.jpg"} << "photo.jpg"
                           << "photo (1).jpg";
    QTest::newRow("second free name keeps the base")
        << QStringList{"photo.jpg", "photo (1).jpg"} << "photo.jpg"
        << "photo (2).jpg";
    QTest::newRow("a folder takes the name too") << QStringList{"dir.png/"} << "dir.png"
                                                 << "dir (1).png";
    QTest::newRow("no extension") << QStringList{"README"} << "README"
                                  << "README (1)";
    // Only the text after the last dot counts as the extension. So a.tar.gz becomes a.tar (1).gz,
    // not a (1).tar.gz.
    QTest::newRow("only the last extension") << QStringList{"a.tar.gz"} << "a.tar.gz"
                                             << "a.tar (1).gz";
    // With p.jpg through p (9).jpg taken, the counter must go to 10. It must not stop at a single
    // digit or misread the "(9)" suffix.
    QTest::newRow("ten and more") << QStringList{"p.jpg",     "p (1).jpg", "p (2).jpg", "p (3).jpg",
                                                 "p (4).jpg", "p (5).jpg", "p (6).jpg", "p (7).jpg",
                                                 "p (8).jpg", "p (9).jpg"}
                                  << "p.jpg"
                                  << "p (10).jpg";
}

void TestExport::uniqueNames()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, candidate);
    QFETCH(QString, expected);
    for (const QString& name : existing) {
        if (name.endsWith('/'))
            QVERIFY(QDir(target()).mkdir(name.chopped(1)));
        else
            QVERIFY(writeBytes(target() + '/' + name, "x"));
    }
    // Any existing name makes the candidate taken, whether it is a file or a folder, as the
    // dir.png row shows.
    QCOMPARE(Exporter::uniqueDestinationURL(target() + '/' + candidate), target() + '/' + expected);
}

void TestExport::sameJpegThreeTimes()
{
    const QString photo = jpeg("photo.jpg");
    for (int i = 0; i < 3; ++i) {
        Counts counts;
        Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, 0.8,
                               recordInto(counts));
        QCOMPARE(counts.calls, 1);
        QCOMPARE(counts.exported, 1);
        QCOMPARE(counts.failed, 0);
    }
    // The QDir::Name sort puts "photo (1).jpg" before "photo.jpg" because a space sorts before a
    // dot. Each of the three runs picks the next free name.
    QCOMPARE(filesIn(target()), QStringList({"photo (1).jpg", "photo (2).jpg", "photo.jpg"}));
}

void TestExport::progressCountsAndStops()
{
    const QList<QUrl> files = urls({jpeg("a.jpg"), jpeg("b.jpg"), jpeg("c.jpg")});
    QList<QPair<int, int>> reports;
    Counts counts;
    Exporter::exportImages(files, QUrl::fromLocalFile(target()), 2048, 0.8, recordInto(counts),
                           [&reports](int done, int total) {
                               reports << qMakePair(done, total);
                               return true;
                           });
    QCOMPARE(reports, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    QCOMPARE(counts.calls, 1);

    // Stopping after the first file writes nothing more and reports no counts.
    const QString second = target() + "/second";
    Counts stopped;
    Exporter::exportImages(files, QUrl::fromLocalFile(second), 2048, 0.8, recordInto(stopped),
                           [](int, int) { return false; });
    // Returning false after the first file ends the export without calling the completion at all.
    // Only a.jpg, written before that first report, is left.
    QCOMPARE(stopped.calls, 0);
    QCOMPARE(filesIn(second), QStringList{"a.jpg"});
}

void TestExport::copiesOtherFilesByteForByte()
{
    // The upper-case extension is kept as it is in the exported name. Only files that are
    // converted get a new .jpg name.
    const QString png = source("a.PNG");
    QVERIFY(writeImage(png, quadrantImage(QSize(16, 16)), "png"));
    const QString movie = source("clip.mov");
    // The explicit length of 23 is needed because the bytes start with NULs. Without it, the
    // QByteArray would stop at the first NUL and hold nothing.
    QVERIFY(writeBytes(movie, QByteArray("\0\0\0\x14"
                                         "ftypqt  movie bytes",
                                         23)));
    const QString crw = source("old.crw"); // raw, but not one of the converted kinds
    QVERIFY(writeBytes(crw, "crw bytes"));

    Counts counts;
    Exporter::exportImages(urls({png, movie, crw}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 3);
    QCOMPARE(counts.failed, 0);
    QCOMPARE(filesIn(target()), QStringList({"a.PNG", "clip.mov", "old.crw"}));
    QCOMPARE(readAll(target() + "/a.PNG"), readAll(png));
    QCOMPARE(readAll(target() + "/clip.mov"), readAll(movie));
}

void TestExport::copiesKeepTheirPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("private 0600") << 0600;
    QTest::newRow("group 0640") << 0640;
    QTest::newRow("everyone 0644") << 0644;
    QTest::newRow("read-only 0444") << 0444;
}

// As a plain copy would: a private photo stays private in the export folder.
void TestExport::copiesKeepTheirPermissions()
{
    QFETCH(int, mode);
    const QString png = source("private.png");
    QVERIFY(writeImage(png, quadrantImage(QSize(16, 16)), "png"));
    QVERIFY(::chmod(QFile::encodeName(png).constData(), mode_t(mode)) == 0);
    Counts counts;
    Exporter::exportImages(urls({png}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 1);
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(target() + "/private.png").constData(), &info) == 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits. Each mode from the data rows must survive the copy exactly, including the read-only
    // 0444.
    QCOMPARE(int(info.st_mode & 07777), mode);
    QCOMPARE(readAll(target() + "/private.png"), readAll(png));
}

void TestExport::qualityIsClamped_data()
{
    QTest::addColumn<double>("quality");
    QTest::addColumn<double>("clamped");
    QTest::addColumn<int>("quantiser");
    // Columns: the quality asked for, the value clampedQuality must return, and the first
    // luminance quantiser expected in the written file. Qualities below 0.1 or above 1.0 are
    // pulled back into that range.
    QTest::newRow("below") << 0.05 << 0.1 << 80;
    QTest::newRow("lowest") << 0.1 << 0.1 << 80;
    QTest::newRow("inside") << 0.5 << 0.5 << 16;
    QTest::newRow("highest") << 1.0 << 1.0 << 1;
    QTest::newRow("above") << 1.7 << 1.0 << 1;
}

void TestExport::qualityIsClamped()
{
    QFETCH(double, quality);
    QFETCH(double, clamped);
    QFETCH(int, quantiser);
    // The clamp is checked directly first. The export then proves that the written JPEG was
    // encoded with the clamped quality and not with the raw value.
    QCOMPARE(Exporter::clampedQuality(quality), clamped);
    const QString photo = jpeg("q.jpg");
    Counts counts;
    Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, quality,
                           recordInto(counts));
    QCOMPARE(counts.exported, 1);
    QCOMPARE(firstLuminanceQuantiser(readAll(target() + "/q.jpg")), quantiser);
}

void TestExport::convertsUprightWithinTheLimit()
{
    // Stored 3000 x 2000 under orientation 6: shown 2000 wide and 3000 high.
    const QString photo = jpeg("turned.jpeg", QSize(2000, 3000), 6);
    QVERIFY(setExif(photo, {{"Exif.Image.Make", "Orvanta"}}));
    Counts counts;
    Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 1024, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 1);
    const QString out = target() + "/turned.jpg";
    QCOMPARE(magicFormat(out), QString("jpeg"));
    const QImage image = readPlain(out);
    QCOMPARE(image.size(), QSize(683, 1024));
    // RGBW is the quadrant order of the upright picture. Any other order would mean the pixels
    // were not turned, or were turned the wrong way.
    QCOMPARE(quadrantCode(image), QString("RGBW"));
    // Only the pixels are written: no orientation that could turn them a second time.
    QCOMPARE(exifValue(out, "Exif.Image.Orientation"), std::string());
}

void TestExport::smallPhotosAreNotEnlarged()
{
    // A 500 × 300 photo already fits inside a limit of 2048. The expected size is unchanged, so
    // the export only makes pictures smaller.
    const QString photo = jpeg("small.jpg", QSize(500, 300));
    const auto image = Exporter::exportSourceImage(photo, 2048);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(500, 300));
}

void TestExport::exportsCameraRaw()
{
    const QString dng = source("IMG_2.DNG");
    QVERIFY(writeLinearDng(dng, brightnessImage(QSize(300, 200)), 6));
    // IMG_2.jpg and IMG_2.DNG both export as IMG_2.jpg. The export order then decides which of the
    // two gets the plain name.
    const QString photo = jpeg("IMG_2.jpg");
    const auto developed = Exporter::exportSourceImage(dng, 2048);
    // Developing the generated DNG depends on the LibRaw build installed, so the test is skipped
    // when it cannot develop the file.
    if (!developed)
        QSKIP("LibRaw on this machine cannot develop the generated linear DNG");

    Counts counts;
    Exporter::exportImages(urls({dng, photo}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 2);
    QCOMPARE(filesIn(target()), QStringList({"IMG_2 (1).jpg", "IMG_2.jpg"}));
    // The raw file came first: its picture, upright (shown 300 x 200 under orientation 6).
    const QImage fromRaw = readPlain(target() + "/IMG_2.jpg");
    QCOMPARE(fromRaw.size(), QSize(300, 200));
    QCOMPARE(brightnessCode(fromRaw), QString("3210"));
    QCOMPARE(quadrantCode(readPlain(target() + "/IMG_2 (1).jpg")), QString("RGBW"));

    // The size limit holds for raw files too.
    const auto limited = Exporter::exportSourceImage(dng, 150);
    QVERIFY(limited);
    // 300 × 200 under a limit of 150 on the long side becomes 150 × 100, which keeps the 3:2
    // shape.
    QCOMPARE(limited->size(), QSize(150, 100));
}

void TestExport::unreadableFiles()
{
    const QString raw = source("bad.NEF");
    QVERIFY(writeBytes(raw, "not a raw file"));
    const QString brokenJpeg = source("broken.jpg");
    QVERIFY(writeBytes(brokenJpeg, "not a jpeg either"));
    // Other files are copied as they are, without looking into them.
    const QString brokenPng = source("broken.png");
    QVERIFY(writeBytes(brokenPng, "not a png"));
    // Whole, but larger than anything decoded here: copied instead of converted.
    const QString huge = source("huge.jpg");
    // The JPEG claims 30000 × 20000 pixels. The exporter copies it unchanged instead of decoding
    // it.
    const QByteArray hugeBytes = HostileFiles::jpegClaiming(QSize(30000, 20000), false);
    QVERIFY(writeBytes(huge, hugeBytes));
    const QString good = jpeg("good.jpg");

    LogCapture log;
    Counts counts;
    Exporter::exportImages(urls({raw, brokenJpeg, brokenPng, huge, good}),
                           QUrl::fromLocalFile(target()), 2048, 0.9, recordInto(counts));
    // A file under a JPEG name that holds no picture at all is copied as it is, silently.
    QCOMPARE(counts.exported, 4);
    QCOMPARE(counts.failed, 1);
    QCOMPARE(log.lines(), QStringList({"Failed to generate JPEG for RAW: bad.NEF"}));
    QCOMPARE(filesIn(target()), QStringList({"broken.jpg", "broken.png", "good.jpg", "huge.jpg"}));
    QCOMPARE(readAll(target() + "/broken.jpg"), QByteArray("not a jpeg either"));
    QCOMPARE(readAll(target() + "/broken.png"), QByteArray("not a png"));
    QCOMPARE(readAll(target() + "/huge.jpg"), hugeBytes);
}

void TestExport::decodesWhatTheFileHolds_data()
{
    // holds is the real format of the content, name is the file name it gets, and exportedAs is
    // the expected output name.
    QTest::addColumn<QString>("holds"); // "jpeg", "heic" or "mp4"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("exportedAs"); // empty: copied as it is
    // A JPEG or raw name is converted whatever picture the file actually holds. A movie under such
    // a name, or any other name, is copied. The .JPEG and .dng rows both end up as .jpg.
    QTest::newRow("heic named .jpg") << "heic"
                                     << "IMG_1.jpg"
                                     << "IMG_1.jpg";
    QTest::newRow("heic named .JPEG") << "heic"
                                      << "IMG_1.JPEG"
                                      << "IMG_1.jpg";
    QTest::newRow("heic named .mp4") << "heic"
                                     << "IMG_1.mp4" << QString();
    QTest::newRow("jpeg named .heic") << "jpeg"
                                      << "IMG_2.heic" << QString();
    QTest::newRow("jpeg named .mp4") << "jpeg"
                                     << "IMG_2.mp4" << QString();
    QTest::newRow("jpeg named .dng") << "jpeg"
                                     << "IMG_2.dng"
                                     << "IMG_2.jpg";
    QTest::newRow("mp4 named .jpg") << "mp4"
                                    << "clip.jpg" << QString();
    QTest::newRow("mp4 named .jpeg") << "mp4"
                                     << "clip.jpeg" << QString();
    QTest::newRow("mp4 named .heic") << "mp4"
                                     << "clip.heic" << QString();
}

void TestExport::decodesWhatTheFileHolds()
{
    // JPEG and camera-raw names are converted from the picture the file holds, whatever it
    // is; one that holds none (a movie) is copied as it is, like every other file.
    QFETCH(QString, holds);
    QFETCH(QString, name);
    QFETCH(QString, exportedAs);
    // The fixture is first written under a name matching its real format, then renamed. The
    // writers may depend on the extension.
    const QString made = m_source->filePath(QStringLiteral("made.") + holds);
    if (holds == "jpeg") {
        QVERIFY(MediaFixtures::writeJpeg(made, QSize(320, 240), 6));
    } else if (holds == "heic") {
        if (!MediaFixtures::writeHeic(made, QSize(320, 240), 6))
            QSKIP("no HEIC encoder");
    } else {
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        QVERIFY(MediaFixtures::writeClip(made, 0.4, QSize(120, 80), 10));
    }
    const QString file = source(name);
    QVERIFY(QFile::rename(made, file));
    const QByteArray content = readAll(file);

    LogCapture log;
    Counts counts;
    QList<FailureCause> causes;
    Exporter::exportImages(urls({file}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts), {}, &causes);
    QCOMPARE(counts.exported, 1);
    QCOMPARE(counts.failed, 0);
    QVERIFY(causes.isEmpty());
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
    // The export must never touch the source file, whether it converts or copies.
    QCOMPARE(readAll(file), content);
    if (exportedAs.isEmpty()) {
        QCOMPARE(filesIn(target()), QStringList{name});
        QCOMPARE(readAll(target() + "/" + name), content);
        return;
    }
    QCOMPARE(filesIn(target()), QStringList{exportedAs});
    const QString out = target() + "/" + exportedAs;
    QCOMPARE(magicFormat(out), QString("jpeg"));
    const QImage image = readPlain(out);
    // The fixture is stored 320 × 240 under orientation 6. An upright conversion is therefore 240
    // × 320, with the quadrant colours of the turned picture.
    QCOMPARE(image.size(), QSize(240, 320));
    QCOMPARE(MediaFixtures::quadrantColors(image), MediaFixtures::expectedUprightColors(6));
}

void TestExport::damagedJpegsFail_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("damaged");
    // The temporary folder lives only inside this function. Each row keeps the bytes in memory,
    // not the path.
    QTemporaryDir dir;
    const QString file = dir.filePath("a.jpg");
    QVERIFY(writeImage(file, texturedImage(QSize(320, 240)), "jpeg"));
    const QByteArray whole = readAll(file);
    QTest::newRow("cut short") << cutShort(whole) << true;
    QTest::newRow("cut in its headers") << whole.left(40) << true;
    QTest::newRow("corrupt scan") << withCorruptJpegScan(whole) << true;
    // Three NUL bytes before the end marker and a later JFIF revision change no pixel, so these
    // two files must export normally.
    QTest::newRow("padded before the end")
        << JpegFixtures::withBytesBeforeEnd(whole, QByteArray(3, '\0')) << false;
    QTest::newRow("JFIF 2.01") << JpegFixtures::withJfifRevision(whole, 2, 1) << false;
}

void TestExport::damagedJpegsFail()
{
    // The decoder fills what is missing with grey and reports success: that whole-looking
    // file is no export of the photo. A quirk that changes no pixel is exported.
    QFETCH(QByteArray, content);
    QFETCH(bool, damaged);
    QVERIFY(!content.isEmpty());
    const QString photo = source("photo.jpg");
    QVERIFY(writeBytes(photo, content));
    LogCapture log;
    Counts counts;
    QList<FailureCause> causes;
    Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts), {}, &causes);
    QCOMPARE(counts.calls, 1);
    QCOMPARE(counts.exported, damaged ? 0 : 1);
    QCOMPARE(counts.failed, damaged ? 1 : 0);
    QCOMPARE(readAll(photo), content);
    if (!damaged) {
        QCOMPARE(filesIn(target()), QStringList{"photo.jpg"});
        QCOMPARE(readPlain(target() + "/photo.jpg").size(), QSize(320, 240));
        return;
    }
    QCOMPARE(filesIn(target()), QStringList());
    QCOMPARE(causes.size(), 1);
    // A damaged picture gets the damaged cause, a non-empty detail and exactly one log line. No
    // output file is written.
    QCOMPARE(causes.first().kind, FailureCause::Kind::damaged);
    QVERIFY(!causes.first().detail.isEmpty());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("Error exporting photo.jpg: the picture is damaged ("),
             qPrintable(log.lines().first()));
}

void TestExport::concurrentExportsIntoOneFolder()
{
    // Two windows export same-named files into one folder at the same moment: every file
    // gets a name of its own, and no export replaces what the other wrote.
    constexpr int kPairs = 12;
    // Each side uses its own colour, so every exported JPEG can be traced back to the export that
    // wrote it.
    const QColor colours[2] = {QColor(220, 30, 30), QColor(30, 30, 220)};
    QList<QUrl> lists[2];
    QByteArray copies[2][kPairs];
    for (int side = 0; side < 2; ++side) {
        const QString folder = source(QString::number(side));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < kPairs; ++i) {
            // Odd and portrait sizes, one colour per export.
            QImage photo(i % 2 ? QSize(301, 451) : QSize(449, 299), QImage::Format_RGB32);
            photo.fill(colours[side]);
            const QString jpg = folder + QString("/p%1.jpg").arg(i);
            QVERIFY(writeImage(jpg, photo, "jpeg"));
            const QString png = folder + QString("/c%1.png").arg(i);
            // Writing side and index into one pixel makes every PNG's bytes unique. The copies in
            // the target folder can then be matched back to their source files.
            photo.setPixel(0, 0, qRgb(side, i, 7));
            QVERIFY(writeImage(png, photo, "png"));
            copies[side][i] = readAll(png);
            lists[side] << QUrl::fromLocalFile(jpg) << QUrl::fromLocalFile(png);
        }
    }

    Counts counts[2];
    // Each thread counts itself in and spins until both are ready. This makes the two exports
    // start together and compete for the same names.
    std::atomic<int> ready{0};
    std::vector<std::thread> exports;
    for (int side = 0; side < 2; ++side)
        exports.emplace_back([&, side] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            Exporter::exportImages(lists[side], QUrl::fromLocalFile(target()), 2048, 0.9,
                                   recordInto(counts[side]));
        });
    for (std::thread& t : exports)
        t.join();

    for (const Counts& c : counts) {
        QCOMPARE(c.calls, 1);
        QCOMPARE(c.exported, 2 * kPairs);
        QCOMPARE(c.failed, 0);
    }
    QStringList expected;
    for (int i = 0; i < kPairs; ++i)
        expected << QString("p%1.jpg").arg(i) << QString("p%1 (1).jpg").arg(i)
                 << QString("c%1.png").arg(i) << QString("c%1 (1).png").arg(i);
    expected.sort();
    QStringList files = filesIn(target());
    files.sort();
    QCOMPARE(files, expected);
    for (int i = 0; i < kPairs; ++i) {
        const QString base = target() + QString("/c%1").arg(i);
        // Two sets are compared, so it does not matter which side got the plain name. What matters
        // is that both sources arrived and neither overwrote the other.
        const QSet<QByteArray> copied{readAll(base + ".png"), readAll(base + " (1).png")};
        QCOMPARE(copied, (QSet<QByteArray>{copies[0][i], copies[1][i]}));
        const QString photo = target() + QString("/p%1").arg(i);
        QSet<QRgb> shown;
        for (const QString& file : {photo + ".jpg", photo + " (1).jpg"}) {
            const QImage image = readPlain(file);
            QCOMPARE(image.size(), i % 2 ? QSize(301, 451) : QSize(449, 299));
            // The mask keeps alpha plus the top bit of each channel. JPEG's small colour drift
            // therefore does not split one colour into two. Red (220, 30, 30) becomes 0xff800000
            // and blue becomes 0xff000080, so the two sides must leave two different values.
            shown << (image.pixel(image.width() / 2, image.height() / 2) & 0xff808080);
        }
        QCOMPARE(shown.size(), 2);
    }
}

void TestExport::createsTheTargetFolder()
{
    // Both levels, new and deeper, are missing. The export has to create the whole chain before
    // writing a.jpg.
    const QString folder = target() + "/new/deeper";
    Counts counts;
    Exporter::exportImages(urls({jpeg("a.jpg")}), QUrl::fromLocalFile(folder), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 1);
    QVERIFY(QFile::exists(folder + "/a.jpg"));
}

void TestExport::targetFolderThatCannotBeCreated()
{
    // Setting the immutable flag on the target stops the "inside" folder from being made, even by
    // a privileged user.
    Immutable locked(target());
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    const QString photo = jpeg("a.jpg");
    const QString png = source("b.png");
    QVERIFY(writeImage(png, quadrantImage(QSize(8, 8)), "png"));

    LogCapture log;
    Counts counts;
    Exporter::exportImages(urls({photo, png}), QUrl::fromLocalFile(target() + "/inside"), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.calls, 1);
    QCOMPARE(counts.exported, 0);
    QCOMPARE(counts.failed, 2);
    // Both files fail, but the folder error is logged once rather than once per file.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith("Error creating destination directory: "));
}

void TestExport::writerErrors()
{
    const QString photo = jpeg("w.jpg", QSize(400, 300));
    const auto image = Exporter::exportSourceImage(photo, 2048);
    QVERIFY(image);
    {
        // No new file can be made in a locked folder: no destination.
        Immutable locked(target());
        if (!locked.ok())
            QSKIP("chattr +i is not available on this file system");
        const QString out = target() + "/w.jpg";
        const auto error = Exporter::writeJPEG(*image, out, 0.9);
        QVERIFY(error);
        QCOMPARE(*error, (ExportError{"com.orvanta.export", -1,
                                      "Cannot create image destination for " + out}));

        LogCapture log;
        Counts counts;
        Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, 0.9,
                               recordInto(counts));
        QCOMPARE(counts.failed, 1);
        QCOMPARE(log.lines(), QStringList({"Error exporting w.jpg: Cannot create image "
                                           "destination for " +
                                           out}));
    }
    {
        // The file cannot grow beyond a few bytes: it cannot be finished, and nothing of it
        // is left behind.
        rlimit saved{};
        // A 100-byte limit on file size makes the JPEG writer fail partway. SIGXFSZ is ignored so
        // that the oversized write returns an error instead of ending the test process.
        getrlimit(RLIMIT_FSIZE, &saved);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        const QString out = target() + "/w2.jpg";
        const auto error = Exporter::writeJPEG(*image, out, 0.9);
        // The limit and the signal handler are restored before any check. A failing QVERIFY
        // returns early and would otherwise leave them in place for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(error);
        QCOMPARE(*error,
                 (ExportError{"com.orvanta.export", -2, "Failed to finalize JPEG for " + out}));
        // After the failure to finish, no partial w2.jpg may remain.
        QVERIFY(filesIn(target()).isEmpty());
    }
}

void TestExport::diskFaultsFailTheExport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("error");

    // Every fault is tried on a converted file and on a copied one, because the two are written by
    // different code.
    for (const char* name : {"converted.jpg", "copied.png"}) {
        QTest::addRow("%s, disk full at write", name) << name << Call::write << ENOSPC;
        QTest::addRow("%s, I/O error at data flush", name) << name << Call::fdatasync << EIO;
        QTest::addRow("%s, disk full at data flush", name) << name << Call::fdatasync << ENOSPC;
        QTest::addRow("%s, I/O error at close", name) << name << Call::close << EIO;
    }
}

void TestExport::diskFaultsFailTheExport()
{
    // A file the disk did not take counts as failed, and nothing of it is left behind.
    QFETCH(QString, name);
    QFETCH(Call, call);
    QFETCH(int, error);
    const bool converted = name.endsWith(".jpg");
    const QString photo = source(name);
    QVERIFY(writeImage(photo, quadrantImage(QSize(64, 48)), converted ? "jpeg" : "png"));

    LogCapture log;
    Counts counts;
    QList<FailureCause> causes;
    {
        // The fault is only active inside this block. The checks below therefore run on an
        // undisturbed file system.
        DiskFaults::Scope fault(target(), call, error);
        Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, 0.9,
                               recordInto(counts), {}, &causes);
    }
    // failedPaths shows that the injected call actually failed. Without this check, an export that
    // never reached the call would pass for the wrong reason.
    QVERIFY2(!DiskFaults::failedPaths().isEmpty(), "the fault was never hit");
    QCOMPARE(counts.exported, 0);
    QCOMPARE(counts.failed, 1);
    QCOMPARE(causes, QList<FailureCause>{FailureCause::fromErrno(error)});
    QCOMPARE(causes.first().kind,
             error == ENOSPC ? FailureCause::Kind::diskFull : FailureCause::Kind::ioError);
    // A converted file reports the JPEG writer's own message. A copied file reports the system
    // text for the errno.
    const QString reason = converted ? "Failed to finalize JPEG for " + target() + "/" + name
                                     : QString::fromLocal8Bit(std::strerror(error));
    QCOMPARE(log.lines(), QStringList({"Error exporting " + name + ": " + reason}));
    QCOMPARE(filesIn(target()), QStringList());
}

void TestExport::killedExportLeavesNoDebris_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unnamedFiles"); // the file system has open(O_TMPFILE)
    QTest::addColumn<Call>("killedAt");

    // Each file kind is killed at the data sync and at the link that names it. Both are tried with
    // and without unnamed temporary files.
    for (const char* name : {"converted.jpg", "copied.png"})
        for (const bool unnamed : {true, false}) {
            const char* kind = unnamed ? "unnamed file" : "named temporary";
            QTest::addRow("%s, %s, killed at the sync", name, kind)
                << name << unnamed << Call::fdatasync;
            QTest::addRow("%s, %s, killed as it is named", name, kind)
                << name << unnamed << Call::link;
        }
}

void TestExport::killedExportLeavesNoDebris()
{
    // An export killed before its file is complete leaves no placeholder and no temporary
    // that the next one cannot remove; that one takes the name. The user's own empty file and
    // a file named like our temporaries stay.
    QFETCH(QString, name);
    QFETCH(bool, unnamedFiles);
    QFETCH(Call, killedAt);
    const QString photo = source(name);
    QVERIFY(
        writeImage(photo, quadrantImage(QSize(64, 48)), name.endsWith(".jpg") ? "jpeg" : "png"));
    // These stand for files the user already has. One is an empty JPEG; the other has a name
    // shaped like the exporter's temporaries. Both are backdated by two days, and both must
    // survive the killed export and the following one.
    const QStringList usersOwn = {"empty.jpg", name + ".orvanta-Ab12Cd.tmp"};
    for (const QString& file : usersOwn) {
        QVERIFY(writeBytes(target() + '/' + file, ""));
        QFile old(target() + '/' + file);
        QVERIFY(old.open(QIODevice::ReadWrite) &&
                old.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                QFileDevice::FileModificationTime));
    }

    // Reruns this binary with the environment that main recognises. The child is expected to be
    // killed during the export.
    QVERIFY(DiskFaults::copyIsKilled({QString(kKilledExport) + '=' + photo,
                                      "ORV_EXPORT_TARGET=" + target(),
                                      QString("ORV_UNNAMED=%1").arg(int(unnamedFiles)),
                                      QString("ORV_KILL_AT=%1").arg(int(killedAt))}));
    QStringList left = filesIn(target());
    for (const QString& file : usersOwn)
        QVERIFY(left.removeOne(file));
    // Nothing holds the name; where files cannot be unnamed, a temporary of ours is left.
    QVERIFY2(!left.contains(name), qPrintable(left.join(", ")));
    // With unnamed files nothing is left. Without them, exactly one named temporary is left
    // behind.
    QCOMPARE(left.size(), unnamedFiles ? 0 : 1);

    Counts counts;
    Exporter::exportImages(urls({photo}), QUrl::fromLocalFile(target()), 2048, 0.9,
                           recordInto(counts));
    QCOMPARE(counts.exported, 1);
    // The next export must take the plain name and clear any leftover temporary, while keeping
    // both of the user's files.
    QStringList expected = usersOwn + QStringList{name};
    expected.sort();
    QCOMPARE(filesIn(target()), expected);
    QVERIFY(!readPlain(target() + '/' + name).isNull());
    for (const QString& file : usersOwn)
        QCOMPARE(readAll(target() + '/' + file), QByteArray());
}

void TestExport::folderTheUserMayNotWrite()
{
    // Each file fails on its own, with the folder's refusal as its cause.
    ORV_RUN_AS_NOBODY();
    const QString closed = target() + "/closed";
    QVERIFY(QDir().mkpath(closed));
    AsNobody::ModeGuard modes;
    QVERIFY(modes.set(closed, AsNobody::closedFolder));
    const FailureCause::Kind refused = FailureCause::Kind::folderNotWritable;

    const QString png = source("b.png");
    QVERIFY(writeImage(png, quadrantImage(QSize(8, 8)), "png"));
    Counts counts;
    QList<FailureCause> causes;
    Exporter::exportImages(urls({jpeg("a.jpg"), png}), QUrl::fromLocalFile(closed), 2048, 0.9,
                           recordInto(counts), {}, &causes);
    QCOMPARE(counts.failed, 2);
    QCOMPARE(causes.size(), 2);
    for (const FailureCause& cause : causes)
        QCOMPARE(cause.kind, refused);
    causes.clear();
    // A sub-folder of the closed folder cannot be made either. The png then fails with the same
    // refused cause.
    Exporter::exportImages(urls({png}), QUrl::fromLocalFile(closed + "/inside"), 2048, 0.9,
                           recordInto(counts), {}, &causes);
    QCOMPARE(causes.size(), 1);
    QCOMPARE(causes.first().kind, refused);
    QCOMPARE(filesIn(closed), QStringList());
}

void TestExport::emptyListDoesNothing()
{
    Counts counts;
    Exporter::exportImages({}, QUrl::fromLocalFile(target() + "/never"), 2048, 0.9,
                           recordInto(counts));
    // An empty list calls no completion and does not create the target folder.
    QCOMPARE(counts.calls, 0);
    QVERIFY(!QFileInfo::exists(target() + "/never"));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // In the killed-export child, the environment variable diverts the run into the export before
    // any test starts.
    if (const QByteArray path = qgetenv(kKilledExport); !path.isEmpty())
        return killedExport(QString::fromLocal8Bit(path));
    TestExport test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_export.moc"

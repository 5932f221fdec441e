// Video details as the inspector shows them: the formatting rules, and real clips made
// by ffmpeg (rotated, in several containers and frame rates, and sound without pictures).

#include "MediaFixtures.h"
#include "library/VideoMetadata.h"
#include "platform/VideoAsset.h"

#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <time.h>

using namespace VideoMetadataFormat;

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// Packs four characters into a code with the first in the top byte: "avc1" gives 0x61766331. The
// array parameter accepts only a literal of four characters plus its terminator.
quint32 code(const char (&text)[5])
{
    return quint32(quint8(text[0])) << 24 | quint32(quint8(text[1])) << 16 |
           quint32(quint8(text[2])) << 8 | quint32(quint8(text[3]));
}

// A short clip with any extra ffmpeg arguments before the output name.
bool writeCustomClip(const QString& path, const QString& rate, const QStringList& extra = {})
{
    // The clip is one second of a 64x48 test pattern at the given rate, encoded as H.264. The
    // extra arguments go before the output path because ffmpeg applies options to the output that
    // follows them.
    return MediaFixtures::runFfmpeg(
        QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=64x48:rate=%1:d=1").arg(rate),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"} +
        extra + QStringList{path});
}

} // namespace

class tst_VideoMetadata : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void duration_data();
    void duration();
    void fourCC_data();
    void fourCC();
    void resolution_data();
    void resolution();
    void frameRate_data();
    void frameRate();
    void byteCount_data();
    void byteCount();
    void containerDates_data();
    void containerDates();
    void clips_data();
    void clips();
    void codecOfEachContainer_data();
    void codecOfEachContainer();
    void audioOnlyFile();
    void creationDateStyle_data();
    void creationDateStyle();
    void creationDateFromContainer();
    void creationDateFromFileSystem();
    void unreadableFiles();

private:
    QTemporaryDir m_dir;
};

void tst_VideoMetadata::initTestCase()
{
    // The default locale is set to US English so the expected number and date strings match
    // whatever the machine's locale is.
    QVERIFY(m_dir.isValid());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Dates are shown in the local time zone: the tests fix it.
    qputenv("TZ", "UTC");
    // tzset makes the C library read the TZ just set; without it, the zone read earlier could stay
    // in use.
    tzset();
}

// Fractions of a second are dropped: 59.9 s shows 0:59 and 3599.5 s shows 59:59. From an hour on,
// hours come first and do not wrap at a day, so 90061 s is 25:01:01 and 3725 s is 1:02:05. Zero,
// negative, NaN, infinite and too large values all give Unknown.
void tst_VideoMetadata::duration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("59.9 s") << 59.9 << "0:59";
    QTest::newRow("61 s") << 61.0 << "1:01";
    QTest::newRow("59 min 59.5 s") << 3599.5 << "59:59";
    QTest::newRow("an hour") << 3600.0 << "1:00:00";
    QTest::newRow("3725 s") << 3725.0 << "1:02:05";
    QTest::newRow("a day and more") << 90061.0 << "25:01:01";
    QTest::newRow("zero") << 0.0 << kUnknown;
    QTest::newRow("negative") << -3.0 << kUnknown;
    QTest::newRow("not a number") << std::nan("") << kUnknown;
    QTest::newRow("indefinite") << std::numeric_limits<double>::infinity() << kUnknown;
    QTest::newRow("beyond 64 bits") << 1e30 << kUnknown;
}

void tst_VideoMetadata::duration()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(formatDuration(seconds), text);
}

void tst_VideoMetadata::fourCC_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("text");
    // The four bytes are written out from the most significant one down, so the text reads in the
    // order of the code.
    QTest::newRow("avc1") << code("avc1") << "avc1";
    QTest::newRow("hvc1") << code("hvc1") << "hvc1";
    QTest::newRow("trailing space") << code("raw ") << "raw ";
    // The mask clears the third byte (the space), so the text ends after "ab" and the last byte is
    // ignored.
    QTest::newRow("stops at a zero byte") << (code("ab c") & 0xffff00ffu) << "ab";
    QTest::newRow("all zero") << 0u << "";
    // The first three bytes form one UTF-8 sequence, giving one character, and the last byte adds
    // "1". In the next row the lone 0x80 byte becomes the replacement character.
    QTest::newRow("UTF-8 sequence") << 0xE4BDA031u << QStringLiteral("\u4f601");
    QTest::newRow("invalid byte") << 0x80414243u << QStringLiteral("\ufffdABC");
}

void tst_VideoMetadata::fourCC()
{
    QFETCH(quint32, value);
    QFETCH(QString, text);
    QCOMPARE(fourCCString(value), text);
}

// The transform gives the turn: a quarter turn swaps the sides and a half turn keeps them.
// Fractions are cut, not rounded: 853.9 shows 853. An infinite side, or one as large as 1e20,
// gives Unknown.
void tst_VideoMetadata::resolution_data()
{
    QTest::addColumn<QSizeF>("natural");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<QString>("text");
    QTest::newRow("upright") << QSizeF(1920, 1080) << QTransform() << "1920 \u00d7 1080";
    QTest::newRow("turned a quarter")
        << QSizeF(1920, 1080) << QTransform(0, 1, -1, 0, 0, 0) << "1080 \u00d7 1920";
    QTest::newRow("upside down") << QSizeF(1920, 1080) << QTransform(-1, 0, 0, -1, 0, 0)
                                 << "1920 \u00d7 1080";
    QTest::newRow("fractions dropped") << QSizeF(853.9, 480.2) << QTransform() << "853 \u00d7 480";
    QTest::newRow("not finite") << QSizeF(std::numeric_limits<double>::infinity(), 10)
                                << QTransform() << kUnknown;
    QTest::newRow("too large") << QSizeF(1e20, 10) << QTransform() << kUnknown;
}

void tst_VideoMetadata::resolution()
{
    QFETCH(QSizeF, natural);
    QFETCH(QTransform, transform);
    QFETCH(QString, text);
    QCOMPARE(formatResolution(natural, transform), text);
}

void tst_VideoMetadata::frameRate_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("29.97") << 30000.0 / 1001 << "30.0 fps";
    QTest::newRow("23.976") << 24000.0 / 1001 << "24.0 fps";
    QTest::newRow("25") << 25.0 << "25.0 fps";
    QTest::newRow("none") << 0.0 << "0.0 fps";
}

void tst_VideoMetadata::frameRate()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(formatFrameRate(rate), text);
}

// Units step by 1000 with one decimal: 2400 bytes is 2.4 kB and 3,250,000,000 is 3.3 GB. GB is the
// largest unit, so a terabyte shows 1,000.0 GB with the locale's group separator.
void tst_VideoMetadata::byteCount_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5 MB") << quint64(1'500'000) << "1.5 MB";
    QTest::newRow("kilobytes") << quint64(2'400) << "2.4 kB";
    QTest::newRow("gigabytes") << quint64(3'250'000'000) << "3.3 GB";
    QTest::newRow("a terabyte stays in GB") << quint64(1'000'000'000'000) << "1,000.0 GB";
    QTest::newRow("beyond a terabyte") << quint64(12'345'000'000'000) << "12,345.0 GB";
}

void tst_VideoMetadata::byteCount()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatByteCount(bytes), text);
}

void tst_VideoMetadata::containerDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("date");
    // Every parsable row gives the same instant, 12:34:56 UTC.
    const QDateTime utc(QDate(2021, 6, 1), QTime(12, 34, 56), Qt::UTC);
    QTest::newRow("FFmpeg's form") << "2021-06-01T12:34:56.000000Z" << utc;
    QTest::newRow("no fraction") << "2021-06-01T12:34:56Z" << utc;
    // 14:34:56 at +02:00 is the same instant as 12:34:56Z, with or without the colon in the
    // offset.
    QTest::newRow("offset without colon") << "2021-06-01T14:34:56+0200" << utc;
    QTest::newRow("offset with colon") << "2021-06-01T14:34:56+02:00" << utc;
    QTest::newRow("space instead of T") << "2021-06-01 12:34:56Z" << utc;
    // An invalid QDateTime in the data means the text must not parse.
    QTest::newRow("a year only") << "2021" << QDateTime();
    QTest::newRow("not a date") << "yesterday" << QDateTime();
}

void tst_VideoMetadata::containerDates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, date);
    const std::optional<QDateTime> parsed = orv::VideoAsset::parseDate(text);
    QCOMPARE(parsed.has_value(), date.isValid());
    if (parsed)
        QCOMPARE(parsed->toUTC(), date);
}

// Every clip lasts 2 s at 320x240 and 25 fps. A quarter turn swaps the shown resolution, and a
// half turn does not.
void tst_VideoMetadata::clips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("frameRate");
    QTest::addColumn<QString>("codec");
    QTest::newRow("mp4") << "plain.mp4" << 0 << "0:02"
                         << "320 \u00d7 240"
                         << "25.0 fps"
                         << "avc1";
    QTest::newRow("portrait phone clip") << "portrait.mov" << 90 << "0:02"
                                         << "240 \u00d7 320"
                                         << "25.0 fps"
                                         << "avc1";
    QTest::newRow("upside down") << "flipped.mp4" << 180 << "0:02"
                                 << "320 \u00d7 240"
                                 << "25.0 fps"
                                 << "avc1";
    // Matroska stores no four-character code; the QuickTime name of H.264 stands in.
    QTest::newRow("matroska") << "clip.mkv" << 0 << "0:02"
                              << "320 \u00d7 240"
                              << "25.0 fps"
                              << "avc1";
}

void tst_VideoMetadata::clips()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    QFETCH(QString, name);
    QFETCH(int, rotation);
    const QString path = m_dir.filePath(name);
    // The clip is written in the container named by the extension, with the row's rotation.
    QVERIFY(MediaFixtures::writeClip(path, 2.0, QSize(320, 240), 25, rotation));

    const VideoMetadata metadata = loadVideoMetadata(QUrl::fromLocalFile(path));
    QCOMPARE(metadata.fileName, name);
    QTEST(metadata.duration, "duration");
    QTEST(metadata.resolution, "resolution");
    QTEST(metadata.frameRate, "frameRate");
    QTEST(metadata.codec, "codec");
    // The size is checked against the formatted size of the real file, so it does not depend on
    // how many bytes the encoder writes.
    QCOMPARE(metadata.fileSize, formatByteCount(quint64(QFileInfo(path).size())));
}

void tst_VideoMetadata::codecOfEachContainer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("codec");
    // The helper builds H.264 encoder arguments that force the given container format with -f.
    const auto h264 = [](const char* format) {
        return QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-f", format};
    };
    // The transport streams keep the stream type (0x1b for H.264) where a code would be.
    QTest::newRow("MPEG-TS") << "clip.ts" << h264("mpegts") << "h264";
    // M2TS comes from the same MPEG-TS muxer with its m2ts mode turned on, and must also report
    // h264.
    QTest::newRow("M2TS") << "clip.m2ts" << h264("mpegts") + QStringList{"-mpegts_m2ts_mode", "1"}
                          << "h264";
    QTest::newRow("MPEG-TS, MPEG-2 video")
        << "mpeg2.ts" << QStringList{"-c:v", "mpeg2video", "-f", "mpegts"} << "mpeg2video";
    // Ogg has no code and QuickTime none for Theora.
    QTest::newRow("Ogg Theora") << "clip.ogv" << QStringList{"-c:v", "libtheora", "-f", "ogg"}
                                << "theora";
    // Codes the container states are shown as they are.
    QTest::newRow("AVI") << "clip.avi" << QStringList{"-c:v", "mpeg4", "-f", "avi"} << "FMP4";
    QTest::newRow("ASF") << "clip.wmv" << QStringList{"-c:v", "wmv2", "-f", "asf"} << "WMV2";
}

void tst_VideoMetadata::codecOfEachContainer()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    const QString path = m_dir.filePath(name);
    // Each clip is half a second of a 64x48 pattern; only the row's encoder and container change.
    QVERIFY(MediaFixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i",
                                                 "testsrc=size=64x48:rate=25:d=0.5", "-pix_fmt",
                                                 "yuv420p"} +
                                     encoding + QStringList{path}));
    QTEST(loadVideoMetadata(QUrl::fromLocalFile(path)).codec, "codec");
}

void tst_VideoMetadata::audioOnlyFile()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    // The clip has sound and no picture, so only the duration and the file size are known.
    const QString path = m_dir.filePath(QStringLiteral("voice.m4a"));
    QVERIFY(MediaFixtures::writeAudioOnly(path, 3.0));
    const VideoMetadata metadata = loadVideoMetadata(QUrl::fromLocalFile(path));
    // A 3 s sound shows as 0:03, so the duration is taken from the file and not from a video
    // track.
    QCOMPARE(metadata.duration, QStringLiteral("0:03"));
    QCOMPARE(metadata.resolution, kUnknown);
    QCOMPARE(metadata.frameRate, kUnknown);
    QCOMPARE(metadata.codec, kUnknown);
    QVERIFY(metadata.fileSize != kUnknown);
}

void tst_VideoMetadata::creationDateStyle_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("text");
    // The morning and evening times show the 12-hour and 24-hour styles; the dates also show
    // whether the day and month are padded.
    const QDateTime morning(QDate(2026, 12, 16), QTime(9, 24, 5), Qt::UTC);
    const QDateTime evening(QDate(2026, 3, 2), QTime(21, 4, 7), Qt::UTC);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QTest::newRow("en_US morning") << english << morning << "Dec 16, 2026, 9:24:05 AM";
    QTest::newRow("en_US evening") << english << evening << "Mar 2, 2026, 9:04:07 PM";
    QTest::newRow("en_GB") << british << morning << "16 Dec 2026, 09:24:05";
    QTest::newRow("zh_CN morning") << chinese << morning << "2026年12月16日 09:24:05";
    QTest::newRow("zh_CN evening") << chinese << evening << "2026年3月2日 21:04:07";
    // Shown in the local time zone, not in the one the date was given in.
    QTest::newRow("other zone") << english << morning.toOffsetFromUtc(3600 * 5)
                                << "Dec 16, 2026, 9:24:05 AM";
}

// The medium date and time of the user's locale: the month abbreviated, no weekday, the
// seconds shown.
void tst_VideoMetadata::creationDateStyle()
{
    QFETCH(QLocale, locale);
    QFETCH(QDateTime, date);
    QFETCH(QString, text);
    // The locale is restored before the comparison, because a failed QCOMPARE returns at once and
    // would leave the changed locale for later tests.
    QLocale::setDefault(locale);
    const QString shown = formatDate(date);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(shown, text);
}

void tst_VideoMetadata::creationDateFromContainer()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    const QString path = m_dir.filePath(QStringLiteral("dated.mp4"));
    // The clip is tagged with a creation time and uses the 29.97 fps rate, so both the date and
    // the frame rate are read from the container.
    QVERIFY(writeCustomClip(path, QStringLiteral("30000/1001"),
                            {"-metadata", "creation_time=2021-06-01T12:34:56Z"}));
    const VideoMetadata metadata = loadVideoMetadata(QUrl::fromLocalFile(path));
    // 12:34:56 UTC shows as 12:34:56 PM because the local zone is fixed to UTC.
    QCOMPARE(metadata.creationDate, QStringLiteral("Jun 1, 2021, 12:34:56 PM"));
    QCOMPARE(metadata.frameRate, QStringLiteral("30.0 fps"));
}

void tst_VideoMetadata::creationDateFromFileSystem()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    const QString path = m_dir.filePath(QStringLiteral("undated.mp4"));
    // The clip has no creation_time tag, so the container gives no date.
    QVERIFY(writeCustomClip(path, QStringLiteral("24000/1001")));
    const VideoMetadata metadata = loadVideoMetadata(QUrl::fromLocalFile(path));
    QCOMPARE(metadata.frameRate, QStringLiteral("24.0 fps"));
    // Never the modification date: a file system that keeps no creation date shows none.
    const QDateTime born = QFileInfo(path).birthTime();
    // The expected text follows the file system: the formatted birth time where it is kept, and
    // Unknown where it is not.
    QCOMPARE(metadata.creationDate, born.isValid() ? formatDate(born) : kUnknown);
}

void tst_VideoMetadata::unreadableFiles()
{
    const QString missing = m_dir.filePath(QStringLiteral("gone.mp4"));
    // A missing file keeps its name from the URL and shows Unknown in every other field.
    const VideoMetadata none = loadVideoMetadata(QUrl::fromLocalFile(missing));
    QCOMPARE(none, (VideoMetadata{QStringLiteral("gone.mp4"), kUnknown, kUnknown, kUnknown,
                                  kUnknown, kUnknown, kUnknown}));

    // Not a video at all: the file system still gives its size.
    const QString text = m_dir.filePath(QStringLiteral("notes.mov"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1500, 'x'));
    file.close();
    const VideoMetadata garbage = loadVideoMetadata(QUrl::fromLocalFile(text));
    QCOMPARE(garbage.duration, kUnknown);
    QCOMPARE(garbage.resolution, kUnknown);
    QCOMPARE(garbage.codec, kUnknown);
    // 1500 bytes show as 1.5 kB even though the content could not be read.
    QCOMPARE(garbage.fileSize, QStringLiteral("1.5 kB"));
}

// QTEST_GUILESS_MAIN starts only a core application, with no GUI.
QTEST_GUILESS_MAIN(tst_VideoMetadata)
#include "tst_videometadata.moc"

#include "HostileFiles.h"
#include "MediaFixtures.h"
#include "platform/VideoAsset.h"
#include "platform/VideoDecoder.h"
#include "platform/decoders/MediaInput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What every video reader opens: frames within the limit decode, a still picture dressed as
// a video that declares more is refused before it is decoded, text lists named as videos
// (playlists, concat lists) are refused before FFmpeg follows what they name, and the movie
// containers the library lists still open.
class tst_MediaInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frameLimit_data();
    void frameLimit();
    void listsNamedAsMoviesAreRefused_data();
    void listsNamedAsMoviesAreRefused();
    void moviesOfEveryContainerOpen_data();
    void moviesOfEveryContainerOpen();
    void quickTimeWithAnotherFirstAtomOpens_data();
    void quickTimeWithAnotherFirstAtomOpens();
    void partlyDownloadedVideoIsGivenUpOn();

private:
    bool writeText(const QString& name, const QByteArray& text) const
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    QTemporaryDir m_dir;
};

namespace {

// The file opens as a movie of `size`, and its first frame decodes whole.
void verifyOpensWithFrame(const QString& path, QSize size)
{
    QString error;
    QVERIFY2(orv::MediaInput::open(path, &error), qPrintable(error));
    const auto info = orv::VideoDecoder::probe(path, &error);
    QVERIFY2(info, qPrintable(error));
    QCOMPARE(info->storedSize, size);
    const auto frame = orv::VideoDecoder::frameAt(path, 0.1, QSize(800, 800), &error);
    QVERIFY2(frame, qPrintable(error));
    QCOMPARE(frame->size(), size);
}

} // namespace

void tst_MediaInput::initTestCase()
{
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_MediaInput::frameLimit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("inMovie");
    QTest::addColumn<bool>("decodes");
    // 84.9 megapixels in a few kilobytes: a lossless WebP of one colour, no movie at all.
    QTest::newRow("12766x6648 WebP named .mp4") << QSize(12766, 6648) << false << false;
    // The same picture as the one frame of a movie, a PNG in Matroska.
    QTest::newRow("12766x6648 in a movie") << QSize(12766, 6648) << true << false;
    QTest::newRow("8200x8192, just above") << QSize(8200, 8192) << true << false;
    QTest::newRow("7680x4320, 8K") << QSize(7680, 4320) << true << true;
    QTest::newRow("640x480") << QSize(640, 480) << true << true;
}

void tst_MediaInput::frameLimit()
{
    QFETCH(QSize, size);
    QFETCH(bool, inMovie);
    QFETCH(bool, decodes);
    const QString path = m_dir.filePath(
        QStringLiteral("%1x%2-%3.mp4").arg(size.width()).arg(size.height()).arg(inMovie));
    const QStringList encoding =
        inMovie ? QStringList{"-c:v", "png", "-f", "matroska"}
                : QStringList{"-c:v", "libwebp", "-lossless", "1", "-f", "webp"};
    QVERIFY(MediaFixtures::runFfmpeg(
        QStringList{"-f", "lavfi", "-i",
                    QStringLiteral("color=c=0x3366CC:s=%1x%2").arg(size.width()).arg(size.height()),
                    "-frames:v", "1"} +
        encoding + QStringList{path}));
    QCOMPARE(orv::MediaInput::exceedsFrameLimit(size.width(), size.height()), !decodes);

    QString error;
    const auto frame = orv::VideoDecoder::frameAt(path, 0.0, QSize(800, 800), &error);
    QCOMPARE(bool(frame), decodes);
    if (decodes)
        QCOMPARE(frame->size(),
                 size.width() > 800 ? size.scaled(800, 800, Qt::KeepAspectRatio) : size);
    else
        QVERIFY(!error.isEmpty());
}

void tst_MediaInput::listsNamedAsMoviesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    // 47 bytes that grew the reader by 200 MB a second.
    QTest::newRow("HLS master playlist naming itself")
        << "x.mp4" << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nx.mp4\n");
    // Reloaded every second, waiting for segments that never come.
    QTest::newRow("live HLS playlist")
        << "live.mp4"
        << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                      "#EXTINF:1.0,\nsegment.ts\n");
    // Opening the segment waits for a writer that never comes.
    QTest::newRow("HLS playlist naming a FIFO")
        << "fifo-list.mp4"
        << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment.fifo\n"
                      "#EXT-X-ENDLIST\n");
    // Each level opens the list again, until no file descriptor is left.
    QTest::newRow("ffconcat list naming itself, .mov")
        << "self.mov" << QByteArray("ffconcat version 1.0\nfile self.mov\n");
    QTest::newRow("ffconcat list naming itself, .mp4")
        << "self.mp4" << QByteArray("ffconcat version 1.0\nfile self.mp4\n");
    QTest::newRow("DASH manifest")
        << "manifest.mp4"
        << QByteArray("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                      "type=\"dynamic\"><Period><AdaptationSet><Representation "
                      "id=\"1\"><BaseURL>manifest.mp4</BaseURL></Representation></"
                      "AdaptationSet></Period></MPD>\n");
}

void tst_MediaInput::listsNamedAsMoviesAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    if (!QFile::exists(m_dir.filePath("segment.ts")))
        QVERIFY(MediaFixtures::writeClip(m_dir.filePath("segment.ts"), 1.0, QSize(64, 48), 10));
    if (!QFile::exists(m_dir.filePath("segment.fifo")))
        QVERIFY(HostileFiles::makeFifo(m_dir.filePath("segment.fifo")));
    QVERIFY(writeText(name, text));
    const QString path = m_dir.filePath(name);

    // A reader that follows the list grows, blocks or never ends; one that refuses it
    // answers at once. The bound is generous, for a loaded machine.
    QElapsedTimer timer;
    timer.start();
    QString error;
    QVERIFY(!orv::MediaInput::open(path, &error));
    QCOMPARE(error, QStringLiteral("The file is not a movie"));
    QVERIFY(!orv::VideoDecoder::probe(path));
    QVERIFY(!orv::VideoDecoder::frameAt(path, 0.1, QSize(800, 800)));
    QVERIFY(!orv::VideoAsset::read(path));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void tst_MediaInput::moviesOfEveryContainerOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    for (const MediaFixtures::ContainerClip& clip : MediaFixtures::containerClips())
        QTest::newRow(clip.row) << clip.name << clip.encoding;
}

void tst_MediaInput::moviesOfEveryContainerOpen()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    const QString path = m_dir.filePath(name);
    QVERIFY(MediaFixtures::writeContainerClip(path, encoding, QSize(64, 48), 0.5));
    verifyOpensWithFrame(path, QSize(64, 48));
    if (QTest::currentTestFailed())
        return;
    const auto asset = orv::VideoAsset::read(path);
    QVERIFY(asset && asset->firstVideoTrack);
}

void tst_MediaInput::quickTimeWithAnotherFirstAtomOpens_data()
{
    QTest::addColumn<QByteArray>("atom");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("withSound");
    const struct {
        const char* row;
        const char* atom;
    } atoms[] = {{"padding (junk)", "junk"},
                 {"preview picture (pict)", "pict"},
                 {"user data (udta)", "udta"}};
    for (const auto& atom : atoms)
        for (const QSize& size : {QSize(64, 48), QSize(121, 81), QSize(360, 640)})
            for (bool withSound : {false, true})
                QTest::addRow("%s, %dx%d%s", atom.row, size.width(), size.height(),
                              withSound ? ", with sound" : "")
                    << QByteArray(atom.atom) << size << withSound;
}

void tst_MediaInput::quickTimeWithAnotherFirstAtomOpens()
{
    QFETCH(QByteArray, atom);
    QFETCH(QSize, size);
    QFETCH(bool, withSound);
    const QString path = m_dir.filePath(QStringLiteral("first-%1-%2x%3-%4.mov")
                                            .arg(QString(atom))
                                            .arg(size.width())
                                            .arg(size.height())
                                            .arg(withSound));
    QVERIFY(MediaFixtures::writeClip(path, 0.5, size, 25, 0,
                                     withSound ? MediaFixtures::Sound::Aac
                                               : MediaFixtures::Sound::None));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // FFmpeg writes "ftyp" (20 bytes) and an empty "wide" atom first. An empty atom of the
    // kind asked takes the first 8 bytes and the file type follows it: nothing else moves,
    // so the offsets in the movie atom still hold.
    const QByteArray head = file.read(28);
    QVERIFY2(head.mid(0, 8) == QByteArray("\0\0\0\x14"
                                          "ftyp",
                                          8) &&
                 head.mid(20, 8) == QByteArray("\0\0\0\x08wide", 8),
             qPrintable(head.toHex()));
    QVERIFY(file.seek(0));
    file.write(QByteArray("\0\0\0\x08", 4) + atom + head.left(20));
    file.close();
    verifyOpensWithFrame(path, size);
}

namespace {

// Bytes this process has read through read() and its kin so far, whatever they came from.
qint64 processBytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

void tst_MediaInput::partlyDownloadedVideoIsGivenUpOn()
{
    // What a download that stopped early leaves: a Matroska clip whose first 40 KB arrived,
    // then zeros where the rest would be (a sparse file, taking no room on the disk).
    const QString whole = m_dir.filePath(QStringLiteral("whole.mkv"));
    QVERIFY(MediaFixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:d=20",
                                      "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", "25", whole}));
    QFile source(whole);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString path = m_dir.filePath(QStringLiteral("partial.mkv"));
    QFile partial(path);
    QVERIFY(partial.open(QIODevice::WriteOnly));
    QCOMPARE(partial.write(source.read(40 * 1024)), 40 * 1024);
    const qint64 hole = qint64(1) << 30;
    QVERIFY(partial.resize(partial.size() + hole));
    partial.close();
    if (processBytesRead() < 0)
        QSKIP("the kernel does not count the bytes a process reads");

    const qint64 before = processBytesRead();
    QString error;
    const auto frame = orv::VideoDecoder::frameAt(path, 1.0, QSize(320, 320), &error);
    const qint64 read = processBytesRead() - before;
    // A frame from the part that arrived; the search stopped at its byte budget in the zeros.
    // At most: two opens (the seek lands where nothing decodes, so the search starts again
    // from the first packet) and two searches, each held to the budget.
    QVERIFY2(frame, qPrintable(error));
    QVERIFY2(read <= 4 * orv::MediaInput::readBudget + (qint64(8) << 20),
             qPrintable(QStringLiteral("%1 MB read").arg(read >> 20)));
    QVERIFY(read < hole / 2);
}

QTEST_GUILESS_MAIN(tst_MediaInput)
#include "tst_mediainput.moc"

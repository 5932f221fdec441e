// Every reader of the user's files against a corpus of hostile ones: damaged and
// mislabelled movies, broken ISO-BMFF boxes, pictures claiming billions of pixels, FIFOs,
// sockets and devices. Each reader runs in a child process of its own, so that a crash, a
// hang or a runaway allocation shows as that reader's failure instead of ending the test.

#include "HostileFiles.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "ProcessMemory.h"
#include "library/Exporter.h"
#include "library/ImageMetadata.h"
#include "library/MediaTypes.h"
#include "library/PhotoEditor.h"
#include "library/ThumbnailCache.h"
#include "library/VideoFrames.h"
#include "platform/ExifCopy.h"
#include "platform/ImageIO.h"
#include "platform/VideoDecoder.h"

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Reader {
    Metadata,
    Thumbnail,
    Display,
    ExifData,
    ExifCopy,
    Video,
    Export,
    ExportFile,
    Edit
};
constexpr Reader kReaders[] = {Reader::Metadata, Reader::Thumbnail,  Reader::Display,
                               Reader::ExifData, Reader::ExifCopy,   Reader::Video,
                               Reader::Export,   Reader::ExportFile, Reader::Edit};

const char* readerName(Reader reader)
{
    switch (reader) {
    case Reader::Metadata:
        return "metadata";
    case Reader::Thumbnail:
        return "thumbnail";
    case Reader::Display:
        return "display image";
    case Reader::ExifData:
        return "orientation, embedded thumbnail, size";
    case Reader::ExifCopy:
        return "EXIF copy";
    case Reader::Video:
        return "video decoder";
    case Reader::Export:
        return "export";
    case Reader::ExportFile:
        return "export into a folder";
    case Reader::Edit:
        return "edit";
    }
    return "?";
}

// What a reader gave back: whether it produced a picture (or a record, or a copy), and the
// console lines it printed.
struct Outcome {
    bool result = false;
    QStringList lines;
};

QByteArray smallJpeg()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return orv::ImageIO::encode(image, "JPEG", 90);
}

bool readWith(Reader reader, const QString& path)
{
    switch (reader) {
    case Reader::Metadata:
        return ImageMetadata::load(QUrl::fromLocalFile(path)).has_value();
    case Reader::Thumbnail:
        return ThumbnailCache::generateThumbnail(path).has_value();
    case Reader::Display:
        // As the viewer loads a file: a movie's preview frame, or a picture at full size
        // with the 2048-pixel thumbnail as the fallback.
        if (MediaTypes::isVideoFile(path))
            return VideoFrames::generateVideoPreview(path).has_value();
        return orv::ImageIO::decodeFull(path).has_value() ||
               orv::ImageIO::decodeThumbnail(path, 2048).has_value();
    case Reader::ExifData: {
        orv::ImageIO::exifOrientation(path);
        orv::ImageIO::storedSize(path);
        return orv::ImageIO::embeddedThumbnail(path).has_value();
    }
    case Reader::ExifCopy: {
        QByteArray encoded = smallJpeg();
        return orv::ExifCopy::copyMetadata(path, encoded, QSize(16, 16));
    }
    case Reader::Video:
        return orv::VideoDecoder::probe(path).has_value() &&
               orv::VideoDecoder::frameAt(path, 0.5, QSize(128, 128)).has_value();
    case Reader::Export:
        return Exporter::exportSourceImage(path, 1024).has_value();
    case Reader::ExportFile: {
        // The whole export of one file: converted, copied or failed.
        QTemporaryDir target;
        int exported = 0;
        Exporter::exportImages({QUrl::fromLocalFile(path)}, QUrl::fromLocalFile(target.path()),
                               2048, 0.9, [&exported](int done, int) { exported = done; });
        return exported == 1;
    }
    case Reader::Edit:
        return PhotoEditor::canEditInPlace(path) && PhotoEditor::readUpright(path).has_value();
    }
    return false;
}

using ProcessMemory::statusKilobytes;

// How one child run ended.
struct ChildRun {
    bool finished = false; // within the deadline
    int status = 0;
    qint64 elapsedMs = 0;
    qint64 peakKilobytes = 0;
    Outcome outcome;
};

[[noreturn]] void runChild(Reader reader, const QString& path, int out)
{
#ifndef __SANITIZE_ADDRESS__
    // A runaway allocation must fail in the child instead of taking the machine's memory.
    // (AddressSanitizer maps its shadow memory on demand and cannot run under this limit.)
    const rlim_t headroom = rlim_t(2) << 30;
    const rlim_t limit = rlim_t(statusKilobytes("VmSize:")) * 1024 + headroom;
    const rlimit addressSpace{limit, limit};
    setrlimit(RLIMIT_AS, &addressSpace);
#endif
    Outcome outcome;
    {
        LogCapture log;
        outcome.result = readWith(reader, path);
        outcome.lines = log.lines();
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << outcome.result << outcome.lines;
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(out, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::_exit(0);
}

ChildRun runInChild(Reader reader, const QString& path, int deadlineMs)
{
    ChildRun run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return run;
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        runChild(reader, path, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    QByteArray received;
    bool exited = false;
    rusage usage{};
    while (!exited && timer.elapsed() < deadlineMs) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
        }
        exited = ::wait4(child, &run.status, WNOHANG, &usage) == child;
    }
    run.elapsedMs = timer.elapsed();
    if (!exited) {
        ::kill(child, SIGKILL);
        ::wait4(child, &run.status, 0, &usage);
    }
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    ::close(pipeFds[0]);
    run.finished = exited;
    run.peakKilobytes = usage.ru_maxrss;
    QDataStream stream(received);
    stream >> run.outcome.result >> run.outcome.lines;
    return run;
}

} // namespace

class tst_HostileFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyReaderSurvives_data();
    void everyReaderSurvives();

private:
    QTemporaryDir m_dir;
    QList<HostileFiles::Case> m_cases;
};

void tst_HostileFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_cases = HostileFiles::writeCorpus(m_dir.filePath(QStringLiteral("corpus")));
    QVERIFY(!m_cases.isEmpty());
    // Each reader's libraries, plug-ins and one-time set-up are loaded before the first
    // fork, so that no child starts with half-initialised state.
    const QString sound = m_dir.filePath(QStringLiteral("sound.jpg"));
    QVERIFY(MediaFixtures::writeJpeg(sound, QSize(32, 24), 6));
    for (Reader reader : kReaders)
        readWith(reader, sound);
}

void tst_HostileFiles::everyReaderSurvives_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("special");
    QTest::addColumn<int>("reader");
    for (const HostileFiles::Case& file : std::as_const(m_cases))
        for (Reader reader : kReaders)
            QTest::addRow("%s, %s", qPrintable(file.name), readerName(reader))
                << file.name << file.sound << file.special << int(reader);
}

void tst_HostileFiles::everyReaderSurvives()
{
    QFETCH(QString, name);
    QFETCH(bool, sound);
    QFETCH(bool, special);
    QFETCH(int, reader);
    const auto kind = Reader(reader);
    const QString path = m_dir.filePath(QStringLiteral("corpus/") + name);
    constexpr int deadlineMs = 2000;
    constexpr qint64 memoryLimitKilobytes = 300 * 1024;

    const qint64 baseline = statusKilobytes("VmRSS:");
    const ChildRun run = runInChild(kind, path, deadlineMs);
    QVERIFY2(run.finished, qPrintable(QStringLiteral("still reading after %1 ms").arg(deadlineMs)));
    QVERIFY2(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0,
             qPrintable(QStringLiteral("the reader's process died (signal %1)")
                            .arg(WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0)));
    const qint64 growth = run.peakKilobytes - baseline;
    QVERIFY2(growth < memoryLimitKilobytes,
             qPrintable(QStringLiteral("took %1 MB").arg(growth / 1024)));

    if (special)
        QVERIFY2(!run.outcome.result, "a special file was read as media");
    // Damaged files give no picture; an embedded thumbnail over the pixel limit is refused
    // even in a sound file.
    const bool decodes =
        kind == Reader::Thumbnail || kind == Reader::Display || kind == Reader::Video;
    if ((decodes && !sound) || kind == Reader::ExifData)
        QVERIFY2(!run.outcome.result, "a picture came out of a hostile file");

    // Movies that cannot be read say so with their reader's failure line.
    if (!sound && MediaTypes::isVideoFile(path)) {
        const QString prefix = kind == Reader::Thumbnail ? "Failed to generate video thumbnail for "
                               : kind == Reader::Display ? "Failed to generate video preview for "
                                                         : QString();
        if (!prefix.isEmpty())
            QVERIFY2(!linesStartingWith(run.outcome.lines, prefix + name + ": ").isEmpty(),
                     qPrintable(run.outcome.lines.join('\n')));
    }
}

QTEST_GUILESS_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"

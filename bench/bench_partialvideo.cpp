// The poster frame of a partly downloaded video, side by side with the ffmpeg tool on the
// same file: a Matroska clip of which the first 40 KB arrived, then a hole (a sparse file)
// where the rest would be. Each reports its time and its peak memory.
//
// The hole is 4 GB unless ORVANTA_BENCH_HOLE_MB says otherwise.

#include "MediaFixtures.h"
#include "platform/VideoDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <sys/resource.h>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString partlyDownloadedClip()
{
    static const QString path = []() -> QString {
        const QString whole = workDir().filePath(QStringLiteral("whole.mkv"));
        if (!MediaFixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:d=20",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                       "ultrafast", "-g", "25", whole}))
            return {};
        QFile source(whole);
        if (!source.open(QIODevice::ReadOnly))
            return {};
        const QString partial = workDir().filePath(QStringLiteral("partial.mkv"));
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly) || file.write(source.read(40 * 1024)) != 40 * 1024)
            return {};
        bool ok = false;
        qint64 holeMB = qEnvironmentVariable("ORVANTA_BENCH_HOLE_MB").toLongLong(&ok);
        if (!ok || holeMB <= 0)
            holeMB = 4096;
        // Resized without writing: the rest reads as zeros and takes no room on the disk.
        if (!file.resize(file.size() + (holeMB << 20)))
            return {};
        return partial;
    }();
    return path;
}

double peakMB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_PosterOfPartlyDownloadedMkv(benchmark::State& state)
{
    const QString clip = MediaFixtures::hasFfmpeg() ? partlyDownloadedClip() : QString();
    if (clip.isEmpty()) {
        state.SkipWithError("the ffmpeg command is needed to make the clip");
        return;
    }
    for (auto _ : state) {
        const auto info = orv::VideoDecoder::probe(clip);
        const double at = orv::VideoDecoder::posterTime(info ? info->durationSeconds : NAN);
        auto frame = orv::VideoDecoder::frameAt(clip, at, QSize(512, 512));
        if (!frame)
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
    state.counters["peak_RSS_MB"] = peakMB(RUSAGE_SELF);
}
BENCHMARK(BM_PosterOfPartlyDownloadedMkv)->Unit(benchmark::kMillisecond)->Iterations(1);

// The ffmpeg tool asked for the same frame, a whole process as a user would run it.
void BM_FfmpegToolOnPartlyDownloadedMkv(benchmark::State& state)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString clip = ffmpeg.isEmpty() ? QString() : partlyDownloadedClip();
    if (clip.isEmpty()) {
        state.SkipWithError("the ffmpeg command is needed");
        return;
    }
    const QString output = workDir().filePath(QStringLiteral("poster.png"));
    for (auto _ : state) {
        const int status =
            QProcess::execute(ffmpeg, {"-hide_banner", "-loglevel", "quiet", "-y", "-ss", "1", "-i",
                                       clip, "-frames:v", "1", "-vf", "scale=512:-2", output});
        if (status != 0)
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["peak_RSS_MB"] = peakMB(RUSAGE_CHILDREN);
}
BENCHMARK(BM_FfmpegToolOnPartlyDownloadedMkv)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

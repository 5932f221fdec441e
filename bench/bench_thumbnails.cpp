// Thumbnail and video-frame speed: one 24-megapixel JPEG, a folder of 200 of them (with the
// process's peak memory while doing it) and the poster frame of a 1080p clip.

#include "MediaFixtures.h"
#include "library/ThumbnailCache.h"
#include "library/VideoFrames.h"
#include "platform/VideoDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A photo-like 6000 x 4000 picture: smooth gradients with grain, so that it compresses
// like a camera JPEG (several megabytes) rather than like a flat test card.
QString bigJpeg()
{
    static const QString path = [] {
        const QString file = workDir().path() + "/source/IMG_24MP.jpg";
        QDir().mkpath(QFileInfo(file).path());
        QImage image(6000, 4000, QImage::Format_RGB32);
        QRandomGenerator random(42);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grain = int(random.bounded(24u)) - 12;
                line[x] = qRgb(std::clamp(x * 255 / 6000 + grain, 0, 255),
                               std::clamp(y * 255 / 4000 + grain, 0, 255),
                               std::clamp((x + y) * 255 / 10000 + grain, 0, 255));
            }
        }
        QImageWriter writer(file, "jpeg");
        writer.setQuality(92);
        writer.write(image);
        image = QImage();
        malloc_trim(0); // hand the picture's memory back before peaks are measured
        return file;
    }();
    return path;
}

// Forgets the peak resident size so far, so that VmHWM shows only what follows.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

double peakMemoryMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void BM_Thumbnail24MPJpeg(benchmark::State& state)
{
    const QString source = bigJpeg();
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(source, true);
    for (auto _ : state) {
        QFile::remove(thumbnail);
        auto image = ThumbnailCache::generateThumbnail(source);
        if (!image)
            state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image);
    }
    state.counters["source_MB"] = double(QFileInfo(source).size()) / 1048576.0;
}
BENCHMARK(BM_Thumbnail24MPJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 200 files one after another, as the per-folder pipeline makes them. The files are hard
// links to one photo: each has its own path and thumbnail, the decoding work is the same.
void BM_FolderOf200(benchmark::State& state)
{
    const QString source = bigJpeg();
    const QString folder = workDir().path() + "/folder";
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        const QString file = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(file) &&
            ::link(QFile::encodeName(source).constData(), QFile::encodeName(file).constData()) != 0)
            QFile::copy(source, file);
        files << file;
    }
    resetPeakMemory();
    const double baseline = peakMemoryMB();
    for (auto _ : state) {
        QDir(ThumbnailCache::thumbnailDirectoryFor(folder, false)).removeRecursively();
        for (const QString& file : files)
            benchmark::DoNotOptimize(ThumbnailCache::generateThumbnail(file));
    }
    state.SetItemsProcessed(state.iterations() * files.size());
    state.counters["peak_RSS_MB"] = peakMemoryMB();
    state.counters["RSS_before_MB"] = baseline;
}
BENCHMARK(BM_FolderOf200)->Unit(benchmark::kMillisecond)->Iterations(1);

QString clip1080p()
{
    static const QString path = [] {
        const QString file = workDir().path() + "/clip/IMG_1080p.mp4";
        MediaFixtures::writeClip(file, 10.0, QSize(1920, 1080), 30);
        return file;
    }();
    return path;
}

void BM_PosterFrame1080p(benchmark::State& state)
{
    if (!MediaFixtures::hasFfmpeg()) {
        state.SkipWithError("the ffmpeg command is needed to make the clip");
        return;
    }
    const QString clip = clip1080p();
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(clip, true);
    for (auto _ : state) {
        QFile::remove(thumbnail);
        auto frame = VideoFrames::generateVideoThumbnail(clip);
        if (!frame)
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_PosterFrame1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Thumbnails go to a private cache, never the user's.
    qputenv("XDG_CACHE_HOME", (workDir().path() + "/cache").toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

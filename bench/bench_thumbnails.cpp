// Thumbnail and video-frame speed: one 24-megapixel JPEG, a folder of 200 of them (with the
// process's peak memory while doing it), a 216-megapixel panorama beside vipsthumbnail, and
// the poster frame of a 1080p clip.

#include "MediaFixtures.h"
#include "ProcessMemory.h"
#include "library/ThumbnailCache.h"
#include "library/VideoFrames.h"
#include "platform/VideoDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the vipsthumbnail child runs with this process's current environment.
extern char** environ;

namespace {

// One temporary directory per process, made on first call; it holds the generated sources, the
// linked folder, the vips output and, through main, the thumbnail cache. QTemporaryDir removes it
// when static objects are destroyed at exit.
QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A photo-like 6000 x 4000 picture: smooth gradients with grain, so that it compresses
// like a camera JPEG (several megabytes) rather than like a flat test card.
QString bigJpeg()
{
    // The static lambda runs once, on the first call, so every benchmark shares one file and its
    // generation always happens before a timed loop starts.
    static const QString path = [] {
        const QString file = workDir().path() + "/source/IMG_24MP.jpg";
        QDir().mkpath(QFileInfo(file).path());
        QImage image(6000, 4000, QImage::Format_RGB32);
        // A fixed seed gives the same pixels, and so the same JPEG bytes, on every run, which
        // keeps source_MB and decoding cost comparable between runs.
        QRandomGenerator random(42);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // bounded(24) yields 0..23, so grain runs from -12 to +11; the clamps keep each
                // channel within 0..255, e.g. x = 0 with grain -12 gives red 0.
                const int grain = int(random.bounded(24u)) - 12;
                // Red ramps with x (x = 3000 gives 3000 * 255 / 6000 = 127), green with y, blue
                // with x + y (at most 9998 * 255 / 10000 = 254).
                line[x] = qRgb(std::clamp(x * 255 / 6000 + grain, 0, 255),
                               std::clamp(y * 255 / 4000 + grain, 0, 255),
                               std::clamp((x + y) * 255 / 10000 + grain, 0, 255));
            }
        }
        QImageWriter writer(file, "jpeg");
        writer.setQuality(92);
        writer.write(image);
        // Dropping the only reference frees the 6000 * 4000 * 4 = 96,000,000-byte bitmap, so the
        // trim on the next line has memory to give back.
        image = QImage();
        malloc_trim(0); // hand the picture's memory back before peaks are measured
        return file;
    }();
    return path;
}

using ProcessMemory::resetPeakMemory;

// VmHWM is Linux's high-water mark of resident memory, given in kB; dividing by 1024 gives MB.
double peakMemoryMB()
{
    return ProcessMemory::statusKilobytes("VmHWM:") / 1024.0;
}

void BM_Thumbnail24MPJpeg(benchmark::State& state)
{
    const QString source = bigJpeg();
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(source, true);
    for (auto _ : state) {
        // The thumbnail from the previous iteration is deleted first, so no result is left on disk
        // from earlier work.
        QFile::remove(thumbnail);
        auto image = ThumbnailCache::generateThumbnail(source);
        if (!image)
            state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image);
    }
    // 1048576 is 2^20, so the counter is the source size in MiB.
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
        // The number is zero-padded to four digits: i = 7 gives IMG_0007.jpg.
        const QString file = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        // Files left by an earlier run are kept; otherwise a hard link is tried, and the file is
        // copied only if link fails.
        if (!QFileInfo::exists(file) &&
            ::link(QFile::encodeName(source).constData(), QFile::encodeName(file).constData()) != 0)
            QFile::copy(source, file);
        files << file;
    }
    // The baseline is read straight after the reset, so peak_RSS_MB can be set against the memory
    // held before the 200 thumbnails are made.
    resetPeakMemory();
    const double baseline = peakMemoryMB();
    for (auto _ : state) {
        // Removing the folder's thumbnail directory makes every iteration produce all 200
        // thumbnails again.
        QDir(ThumbnailCache::thumbnailDirectoryFor(folder, false)).removeRecursively();
        for (const QString& file : files)
            benchmark::DoNotOptimize(ThumbnailCache::generateThumbnail(file));
    }
    // Items are iterations * 200, so the report gives a rate of thumbnails per second.
    state.SetItemsProcessed(state.iterations() * files.size());
    state.counters["peak_RSS_MB"] = peakMemoryMB();
    state.counters["RSS_before_MB"] = baseline;
}
// A single iteration, so the peak counter covers exactly one pass over the folder.
BENCHMARK(BM_FolderOf200)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 24000 x 9000 baseline panorama (216 megapixels, over the pixel limit) of gradients with
// grain, written one row at a time so that making it needs no 864 MB bitmap.
QString panoramaJpeg()
{
    static const QString path = [] {
        const QString file = workDir().path() + "/source/PANO_216MP.jpg";
        QDir().mkpath(QFileInfo(file).path());
        FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
        // Returns an empty path when the file cannot be opened; being static, later calls get the
        // same empty path.
        if (!out)
            return QString();
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors); // a failure here ends the benchmark
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, out);
        constexpr int width = 24000, height = 9000;
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        // One RGB row of 24000 * 3 = 72,000 bytes is reused for every row.
        std::vector<JSAMPLE> row(size_t(width) * 3);
        QRandomGenerator random(7);
        // next_scanline grows by one per jpeg_write_scanlines call, so rows 0..8999 are written in
        // order and y is always the row being filled.
        while (info.next_scanline < info.image_height) {
            const int y = int(info.next_scanline);
            for (int x = 0; x < width; ++x) {
                const int grain = int(random.bounded(24u)) - 12;
                row[size_t(3 * x)] = JSAMPLE(std::clamp(x * 255 / width + grain, 0, 255));
                row[size_t(3 * x + 1)] = JSAMPLE(std::clamp(y * 255 / height + grain, 0, 255));
                // Blue mixes x / 3 with y over 8000 + 9000 = 17000, so the bottom-right pixel gets
                // (7999 + 8999) * 255 / 17000 = 254 before grain.
                row[size_t(3 * x + 2)] =
                    JSAMPLE(std::clamp((x / 3 + y) * 255 / (width / 3 + height) + grain, 0, 255));
            }
            JSAMPROW rows[] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(out);
        return file;
    }();
    return path;
}

void BM_ThumbnailPanorama216MP(benchmark::State& state)
{
    const QString source = panoramaJpeg();
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(source, true);
    // Free heap is trimmed before the reset, so the baseline does not include memory left over
    // from earlier benchmarks; the counter reports only growth above it.
    malloc_trim(0);
    resetPeakMemory();
    const double baseline = peakMemoryMB();
    for (auto _ : state) {
        QFile::remove(thumbnail);
        auto image = ThumbnailCache::generateThumbnail(source);
        if (!image)
            state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image);
    }
    state.counters["peak_RSS_growth_MB"] = peakMemoryMB() - baseline;
    state.counters["source_MB"] = double(QFileInfo(source).size()) / 1048576.0;
}
BENCHMARK(BM_ThumbnailPanorama216MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same thumbnail by vipsthumbnail, a whole process as a user would run it; its peak
// memory is the child's own.
void BM_VipsThumbnailPanorama216MP(benchmark::State& state)
{
    // Searches PATH; an empty result means the tool is absent and the benchmark is skipped.
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (vips.isEmpty()) {
        state.SkipWithError("vipsthumbnail is not installed (libvips-tools)");
        return;
    }
    const QByteArray program = QFile::encodeName(vips);
    const QByteArray source = QFile::encodeName(panoramaJpeg());
    const QByteArray output = QFile::encodeName(workDir().path() + "/vips-thumbnail.jpg");
    long peakKilobytes = 0;
    for (auto _ : state) {
        // argv ends in nullptr as posix_spawn requires; the casts only match its char* parameter
        // type.
        char* argv[] = {const_cast<char*>(program.constData()),
                        const_cast<char*>("-s"),
                        const_cast<char*>("800"),
                        const_cast<char*>(source.constData()),
                        const_cast<char*>("-o"),
                        const_cast<char*>(output.constData()),
                        nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, program.constData(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("vipsthumbnail could not be started");
            return;
        }
        int status = 0;
        // wait4 blocks until the child exits and fills rusage with that child's usage; ru_maxrss
        // is in kB on Linux.
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("vipsthumbnail failed");
        // The largest peak over all iterations is kept.
        peakKilobytes = std::max(peakKilobytes, usage.ru_maxrss);
    }
    state.counters["peak_RSS_MB"] = double(peakKilobytes) / 1024.0;
}
BENCHMARK(BM_VipsThumbnailPanorama216MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);

QString clip1080p()
{
    // The clip is written once per process and shared by later calls.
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
    // The cache variable is set before the application object exists and before any benchmark asks
    // for a cache path.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

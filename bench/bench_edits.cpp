// Speed of photo edits and export: one quarter turn of a 24-megapixel JPEG written back in
// place (on its compressed blocks, against `jpegtran -rotate 90` on the same file, and by
// decoding and encoding when its size does not allow that), and the export of 50 such
// photos at 2048 pixels.

#include "EditFixtures.h"
#include "library/Exporter.h"
#include "library/LosslessJpegEdit.h"
#include "library/PhotoEditor.h"
#include "library/PhotoWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A photo-like picture of `size`: smooth gradients with fine texture, so the JPEG has a
// realistic size (several megabytes at 24 megapixels), with camera data and an embedded
// thumbnail as a camera writes them.
QString makeLargeJpeg(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            line[x] =
                qRgb(qBound(0, x * 255 / 6000 + noise, 255), qBound(0, y * 255 / 4000 + noise, 255),
                     qBound(0, ((x + y) / 40) % 256 + noise, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(92);
    if (!writer.write(image))
        return {};
    EditFixtures::setExif(path, {{"Exif.Image.Make", "Orvanta"},
                                 {"Exif.Image.Model", "Bench Camera"},
                                 {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"}});
    EditFixtures::addExifThumbnail(path);
    return path;
}

struct Sandbox {
    QTemporaryDir dir;
    QString photo;
    Sandbox() { photo = makeLargeJpeg(dir.filePath("large.jpg"), QSize(6000, 4000)); }
};

Sandbox& sandbox()
{
    static Sandbox s;
    return s;
}

void BM_RotateJpeg24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    const QImage before = QImage(photo);
    for (auto _ : state) {
        const auto outcome = PhotoEditor::transformFile(photo, ImageTransform::rotateRight());
        if (outcome != PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 24;
    // Four turns (the iterations below) bring the photo back exactly as it was.
    state.counters["pixelsUnchanged"] = QImage(photo) == before ? 1 : 0;
}
BENCHMARK(BM_RotateJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The turn above without writing the file: what the durable write (flushed to the disk
// before the rename, which jpegtran does not do) adds to it.
void BM_LosslessTurnInMemory24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    for (auto _ : state) {
        const auto bytes = LosslessJpegEdit::transformedFile(photo, ImageTransform::rotateRight());
        if (!bytes)
            state.SkipWithError("no lossless turn");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_LosslessTurnInMemory24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same turn by libjpeg-turbo's own tool, a whole process as a user would run it.
void BM_JpegtranRotate90_24MP(benchmark::State& state)
{
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    if (jpegtran.isEmpty()) {
        state.SkipWithError("jpegtran is not installed (libjpeg-turbo-progs)");
        return;
    }
    const QString photo = sandbox().photo;
    const QString output = sandbox().dir.filePath(QStringLiteral("jpegtran.jpg"));
    for (auto _ : state) {
        const int status =
            QProcess::execute(jpegtran, {QStringLiteral("-rotate"), QStringLiteral("90"),
                                         QStringLiteral("-outfile"), output, photo});
        if (status != 0)
            state.SkipWithError("jpegtran failed");
    }
}
BENCHMARK(BM_JpegtranRotate90_24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// A crop of the middle 80% of each side written back in place, with the backup of the
// unedited photo made first, as the viewer's crop editor does. Each round starts from the
// unedited photo and no backup.
void BM_CropJpeg24MP(benchmark::State& state)
{
    Sandbox& s = sandbox();
    const QString photo = s.dir.filePath(QStringLiteral("crop.jpg"));
    const ImageTransform crop = ImageTransform::crop(QRectF(0.1, 0.1, 0.8, 0.8));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(photo);
        QFile::remove(PhotoEditor::backupPath(photo));
        QFile::copy(s.photo, photo);
        state.ResumeTiming();
        if (PhotoEditor::transformFile(photo, crop) != PhotoEditor::Outcome::written)
            state.SkipWithError("the crop failed");
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(BM_CropJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same crop by libvips, a whole process as a user would run it, at the quality the
// program writes (95); it keeps no backup and does not flush the file to the disk.
void BM_VipsCrop24MP(benchmark::State& state)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty()) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    Sandbox& s = sandbox();
    const QString output = s.dir.filePath(QStringLiteral("vips-crop.jpg"));
    for (auto _ : state) {
        const int status = QProcess::execute(
            vips, {QStringLiteral("crop"), s.photo, output + QStringLiteral("[Q=95]"),
                   QStringLiteral("600"), QStringLiteral("400"), QStringLiteral("4800"),
                   QStringLiteral("3200")});
        if (status != 0)
            state.SkipWithError("vips failed");
    }
}
BENCHMARK(BM_VipsCrop24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// Sides that are not whole numbers of blocks: the turn decodes and encodes.
void BM_RotateRaggedJpeg24MP(benchmark::State& state)
{
    static const QString photo =
        makeLargeJpeg(sandbox().dir.filePath("ragged.jpg"), QSize(6004, 4004));
    for (auto _ : state) {
        const auto outcome = PhotoEditor::transformFile(photo, ImageTransform::rotateRight());
        if (outcome != PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(BM_RotateRaggedJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// Reference points for the turn above: its decode, and its encode with the metadata copy.
void BM_ReadUpright24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoEditor::readUpright(photo));
}
BENCHMARK(BM_ReadUpright24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_EncodeForWriteBack24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    const QImage image = *PhotoEditor::readUpright(photo);
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoWriter::encode(image, photo));
}
BENCHMARK(BM_EncodeForWriteBack24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_Export50Jpeg24MPAt2048(benchmark::State& state)
{
    Sandbox& s = sandbox();
    const QString sources = s.dir.filePath("sources");
    QDir().mkpath(sources);
    QList<QUrl> files;
    for (int i = 0; i < 50; ++i) {
        const QString copy = sources + QStringLiteral("/photo_%1.jpg").arg(i);
        if (!QFile::exists(copy))
            QFile::copy(s.photo, copy);
        files << QUrl::fromLocalFile(copy);
    }
    int round = 0;
    for (auto _ : state) {
        const QString target = s.dir.filePath(QStringLiteral("export_%1").arg(round++));
        int exported = 0;
        Exporter::exportImages(files, QUrl::fromLocalFile(target), 2048, 0.9,
                               [&exported](int done, int) { exported = done; });
        if (exported != files.size())
            state.SkipWithError("not every file was exported");
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_Export50Jpeg24MPAt2048)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

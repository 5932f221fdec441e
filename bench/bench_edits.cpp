// Speed of photo edits and export: one quarter turn of a 24-megapixel JPEG written back in
// place, and the export of 50 such photos at 2048 pixels.

#include "library/Exporter.h"
#include "library/PhotoEditor.h"
#include "library/PhotoWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A 6000 x 4000 photo-like picture: smooth gradients with fine texture, so the JPEG has a
// realistic size (several megabytes).
QString makeLargeJpeg(const QString& path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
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
    return writer.write(image) ? path : QString();
}

struct Sandbox {
    QTemporaryDir dir;
    QString photo;
    Sandbox() { photo = makeLargeJpeg(dir.filePath("large.jpg")); }
};

Sandbox& sandbox()
{
    static Sandbox s;
    return s;
}

void BM_RotateJpeg24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    for (auto _ : state) {
        const auto outcome = PhotoEditor::transformFile(photo, ImageTransform::rotateRight());
        if (outcome != PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(BM_RotateJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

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

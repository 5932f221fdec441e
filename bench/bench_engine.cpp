// Speed of the semantic engine with encoders of the real size: a ViT-B/32 image tower and
// a 12-layer CLIP text tower with random weights, made at start by
// tools/make_test_models.py --bench (needs Debian's python3-torch).
#include "EngineThumbnails.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/ml/Model.h"
#include "store/EmbeddingStore.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

// Folder holding the generated models. main sets it before any benchmark runs, and modelPath
// dereferences it, so it must not be used earlier.
QTemporaryDir* g_resources = nullptr;
// Points at the service that lives on main's stack. It is valid only while main runs the
// benchmarks.
ChineseClipService* g_service = nullptr;

// Blocks until the future is done, but runs a local event loop instead of a plain block. Work that
// the engine hands back to the GUI thread can then still be delivered, and the future can finish.
template <typename T> void wait(const QFuture<T>& future)
{
    // No event loop is needed when the result is already there.
    if (future.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // Checked again after the watcher is attached, so a future that finished in the meantime skips
    // the loop.
    if (!future.isFinished())
        loop.exec();
}

// An 800 x 600 picture with some structure, like a library thumbnail.
QImage thumbnail()
{
    // Fixed size, colours and shapes, so every iteration processes the same pixels.
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 800, 600);
    gradient.setColorAt(0, QColor(30, 90, 200));
    gradient.setColorAt(1, QColor(240, 200, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QPoint(400, 300), 150, 120);
    return image;
}

// An all-zero 1 x 3 x 224 x 224 float tensor (150,528 values). It is given to Model::load as the
// example input beside the output name.
orv::ml::NamedTensors zeroPixels()
{
    return {{"pixel_values",
             orv::ml::Tensor::floats({1, 3, 224, 224}, std::vector<float>(3 * 224 * 224, 0.0f))}};
}

// 77 positions: the first three carry ids and have mask 1, and the other 74 are zero with mask 0.
orv::ml::NamedTensors idInputs()
{
    std::vector<int32_t> ids(77, 0);
    std::vector<int32_t> mask(77, 0);
    ids[0] = 49406;
    ids[1] = 320;
    ids[2] = 49407;
    mask[0] = mask[1] = mask[2] = 1;
    return {{"input_ids", orv::ml::Tensor::int32s({1, 77}, ids)},
            {"attention_mask", orv::ml::Tensor::int32s({1, 77}, mask)}};
}

QString modelPath(const QString& name)
{
    return g_resources->filePath("models/" + name + ".pt");
}

void BM_VisionModelLoad(benchmark::State& state)
{
    // Each iteration times a complete load from the file. The fixed count of 3 keeps the total
    // time bounded.
    for (auto _ : state) {
        auto model =
            orv::ml::Model::load(modelPath("ClipVisionEncoder"), {"image_features", zeroPixels()});
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_VisionModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextModelLoad(benchmark::State& state)
{
    for (auto _ : state) {
        auto model =
            orv::ml::Model::load(modelPath("ClipTextEncoder"), {"text_features", idInputs()});
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_TextModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Preprocess(benchmark::State& state)
{
    const QImage image = thumbnail();
    for (auto _ : state)
        benchmark::DoNotOptimize(ChineseClipService::preprocessImage(image));
}
BENCHMARK(BM_Preprocess)->Unit(benchmark::kMillisecond);

// The inference layer alone: pre-processing, the encoder and the conversion, on the
// calling thread.
void BM_ImageEncoderDirect(benchmark::State& state)
{
    auto loaded =
        orv::ml::Model::load(modelPath("ClipVisionEncoder"), {"image_features", zeroPixels()});
    // Model::load returns a variant. Any alternative other than the model pointer means the load
    // failed, and the benchmark is skipped rather than dereferencing it.
    auto* model = std::get_if<std::unique_ptr<orv::ml::Model>>(&loaded);
    if (!model) {
        state.SkipWithError("model did not load");
        return;
    }
    const QImage image = thumbnail();
    for (auto _ : state) {
        // Pre-processing stays inside the loop. The tensor is moved into predict's input, so each
        // iteration needs a fresh one, and the measured time then covers pre-processing, the
        // encoder and the conversion together.
        auto pixels = ChineseClipService::preprocessImage(image);
        benchmark::DoNotOptimize((*model)->predict({{"pixel_values", std::move(*pixels)}}));
    }
}
// Real time is reported because the encoder may use threads other than the calling one.
BENCHMARK(BM_ImageEncoderDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_TextEncoderDirect(benchmark::State& state)
{
    auto loaded = orv::ml::Model::load(modelPath("ClipTextEncoder"), {"text_features", idInputs()});
    auto* model = std::get_if<std::unique_ptr<orv::ml::Model>>(&loaded);
    if (!model) {
        state.SkipWithError("model did not load");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize((*model)->predict(idInputs()));
}
BENCHMARK(BM_TextEncoderDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Through the engine, as the window calls it: a worker runs the encoder and the result
// comes back to the GUI thread.
void BM_ImageEmbedding(benchmark::State& state)
{
    const QImage image = thumbnail();
    for (auto _ : state) {
        // The future completes only after the worker's result reaches this thread, so wait must
        // keep the event loop turning.
        auto future = g_service->extractImageFeatures(image, QStringLiteral("bench.jpg"));
        wait(future);
        // An empty result marks the run as failed instead of counting it as a valid time.
        if (!future.result())
            state.SkipWithError("no image embedding");
    }
}
BENCHMARK(BM_ImageEmbedding)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_TextEmbedding(benchmark::State& state)
{
    for (auto _ : state) {
        auto future = g_service->extractTextFeatures(QStringLiteral("a photo of a cat"));
        wait(future);
        if (!future.result())
            state.SkipWithError("no text embedding");
    }
}
BENCHMARK(BM_TextEmbedding)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets QGuiApplication start without a display; an existing setting is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The precomputed tag vectors are stored; keep them out of the real home (and on a
    // memory file system when there is one, so syncing them costs nothing).
    QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                           ? QStringLiteral("/dev/shm/bench_engine-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/bench_engine-XXXXXX"));
    // These paths are set before the application and the store exist, so the stored vectors and
    // the cache land under the temporary home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QGuiApplication app(argc, argv);

    // Must outlive every benchmark, because each model path is resolved from it.
    QTemporaryDir resources;
    g_resources = &resources;
    std::fprintf(stderr, "Making ViT-B/32-sized encoders in %s ...\n",
                 qPrintable(resources.path()));
    // Blocks until the script ends. Qt returns -2 when the interpreter cannot start and -1 when it
    // crashes; both are non-zero and end the run here.
    const int made =
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORVANTA_SOURCE_DIR "/tools/make_test_models.py"),
                           QStringLiteral("--bench"), resources.path()});
    if (made != 0) {
        std::fprintf(stderr,
                     "tools/make_test_models.py --bench failed (%d); is python3-torch installed?\n",
                     made);
        return 1;
    }
    // Makes the engine load the encoders just generated into the temporary folder.
    orv::setResourceDirectory(resources.path());
    setLanguageSourcesForTesting(LanguageSources{"en", "en", "en"});

    QString blas;
    std::fprintf(stderr, "BLAS: %s (%s)\n", qPrintable(blas),
                 orv::ml::optimisedBlasLoaded(&blas) ? "OpenMP OpenBLAS"
                                                     : "NOT the OpenMP OpenBLAS");
    std::fprintf(stderr, "BLAS library: %s\n", qPrintable(blas));

    // The engine's diagnostic lines would drown the figures: standard output goes to
    // /dev/null and the figures to the original standard output.
    std::fflush(stdout);
    // Standard output is flushed first, so nothing buffered is lost. The original descriptor is
    // then duplicated for the figures before descriptor 1 is pointed at /dev/null.
    const int figures = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
    // Wraps the saved descriptor in a stream so the benchmark reporter can write to the original
    // standard output.
    __gnu_cxx::stdio_filebuf<char> figureBuffer(figures, std::ios::out);
    std::ostream figureStream(&figureBuffer);

    // Measure a start after the first: the predefined tag vectors are already stored, so
    // loading does not encode the whole tag table first.
    {
        // Each predefined tag gets a constant 512-float vector, so the store already holds one for
        // every tag when the engine loads.
        QList<std::pair<QString, std::vector<float>>> stored;
        for (const QString& tag : predefinedTags())
            stored.append({tag, std::vector<float>(512, 0.01f)});
        EmbeddingStore::shared().storeTagVectors(stored);
    }

    // Created only after the tag vectors are stored, so its load finds them.
    ChineseClipService service(EmbeddingStore::shared());
    service.setThumbnailSource(cacheThumbnailSource());
    g_service = &service;
    // Measures the wall time of the engine load, including the wait for the models.
    QElapsedTimer clock;
    clock.start();
    wait(service.ensureModelsLoaded());
    std::fprintf(stderr, "Engine load with predefined tag vectors: %lld ms (loaded: %s)\n",
                 static_cast<long long>(clock.elapsed()), service.modelsLoaded() ? "yes" : "no");
    // Without loaded models the embedding benchmarks could only fail, so the run stops.
    if (!service.modelsLoaded())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    // Figures go to the saved original output, and errors to standard error.
    reporter.SetOutputStream(&figureStream);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Flushed explicitly so all figures are written before the stream and its buffer are
    // destroyed.
    figureStream.flush();
    return 0;
}

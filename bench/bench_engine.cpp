// Speed of the semantic engine with encoders of the real size: a ViT-B/32 image tower and
// a 12-layer CLIP text tower with random weights, made at start by
// tools/make_test_models.py --bench (needs Debian's python3-torch).
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/ml/Model.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

QTemporaryDir* g_resources = nullptr;
ChineseClipService* g_service = nullptr;

template <typename T> void wait(const QFuture<T>& future)
{
    if (future.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

// An 800 x 600 picture with some structure, like a library thumbnail.
QImage thumbnail()
{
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

orv::ml::NamedTensors zeroPixels()
{
    return {{"pixel_values",
             orv::ml::Tensor::floats({1, 3, 224, 224}, std::vector<float>(3 * 224 * 224, 0.0f))}};
}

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

void BM_ImageEmbedding(benchmark::State& state)
{
    const QImage image = thumbnail();
    for (auto _ : state) {
        auto future = g_service->extractImageFeatures(image, QStringLiteral("bench.jpg"));
        wait(future);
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The precomputed tag vectors are stored; keep them out of the real home.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QGuiApplication app(argc, argv);

    QTemporaryDir resources;
    g_resources = &resources;
    std::fprintf(stderr, "Making ViT-B/32-sized encoders in %s ...\n",
                 qPrintable(resources.path()));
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
    orv::setResourceDirectory(resources.path());
    setLanguageSourcesForTesting(LanguageSources{"en", "en", "en"});

    QString blas;
    std::fprintf(stderr, "BLAS: %s (%s)\n", qPrintable(blas),
                 orv::ml::optimisedBlasLoaded(&blas) ? "OpenMP OpenBLAS"
                                                     : "NOT the OpenMP OpenBLAS");
    std::fprintf(stderr, "BLAS library: %s\n", qPrintable(blas));

    // The engine's diagnostic lines would drown the figures.
    orv::setLogSinkForTesting([](const QString&) {});
    ChineseClipService service;
    g_service = &service;
    QElapsedTimer clock;
    clock.start();
    wait(service.ensureModelsLoaded());
    std::fprintf(stderr, "Engine load with predefined tag vectors: %lld ms (loaded: %s)\n",
                 static_cast<long long>(clock.elapsed()), service.modelsLoaded() ? "yes" : "no");
    if (!service.modelsLoaded())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    orv::setLogSinkForTesting({});
    return 0;
}

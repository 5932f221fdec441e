// The per-folder processing over a library that is already processed, as every start runs
// it: 10,000 photos with their thumbnails in the cache and their vectors in the store. Each
// pass is timed from the console lines that end it (the thumbnail pass up to "🎯 缩略图生成完成",
// the vector pass from there to "🎯 向量生成完成"). The anchor, in the same run, is a stat of
// the 10,000 cached thumbnails: what a pass that trusts a current thumbnail cannot go below.
// Console lines go to /dev/null.
//
// Measured on 4 cores of a busy 8-core machine: when the thumbnail pass decoded every cached
// thumbnail it took 35.2 s, the vector pass 0.31 s, the anchor 0.05 s; with the cached
// thumbnail checked instead, 0.26 s and 0.35 s against an anchor of 0.08 s.

#include "QuietConsole.h"
#include "common/PipelineLines.h"
#include "library/EmbeddingRequester.h"
#include "library/FolderPipeline.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "store/EmbeddingStore.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStatement.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kPhotos = 10000;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString libraryRoot()
{
    return workDir().path() + QStringLiteral("/library");
}

EmbeddingStore& store()
{
    static EmbeddingStore instance(workDir().path() + QStringLiteral("/data"));
    return instance;
}

// A JPEG of `size` with smooth gradients and grain, so that it compresses like a photo.
QByteArray photoLikeJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24u)) - 12;
            line[x] = qRgb(std::clamp(x * 255 / size.width() + grain, 0, 255),
                           std::clamp(y * 255 / size.height() + grain, 0, 255),
                           std::clamp((x + y) * 128 / size.width() + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Small photos in one folder, each with its cached 800 x 600 thumbnail (written after the
// photo, so it is current) and a stored vector of 512 values dated with the photo's
// modification time: a folder the pipeline has finished.
QList<QUrl> processedLibrary()
{
    static const QList<QUrl> files = [] {
        QDir().mkpath(libraryRoot());
        const QByteArray photo = photoLikeJpeg(QSize(64, 48));
        const QByteArray thumbnail = photoLikeJpeg(QSize(800, 600));
        store().waitForStartCheckForTesting(); // the tables exist once its open has run
        SqliteDatabase db;
        db.open(workDir().path() + QStringLiteral("/data/") + EmbeddingStore::databaseFileName(),
                nullptr);
        db.exec("BEGIN", nullptr);
        SqliteStatement insert(db, "INSERT INTO images(path, thumbnail_path, vector, dim, mtime) "
                                   "VALUES(?, ?, ?, 512, ?)");
        std::vector<float> vector(512, 0.0f);
        vector[0] = 1.0f;
        QList<QUrl> urls;
        for (int i = 0; i < kPhotos; ++i) {
            const QString path =
                libraryRoot() + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            writeBytes(path, photo);
            const QString cached = ThumbnailCache::thumbnailPathFor(path, true);
            writeBytes(cached, thumbnail);
            insert.bindText(1, path);
            insert.bindText(2, cached);
            insert.bindVector(3, vector);
            insert.bindDouble(4, fileModificationTime(path));
            insert.step();
            insert.reset();
            urls << QUrl::fromLocalFile(path);
        }
        insert.finalize();
        db.exec("COMMIT", nullptr);
        return urls;
    }();
    return files;
}

void BM_ProcessedLibraryPass(benchmark::State& state)
{
    const QList<QUrl> files = processedLibrary();
    EmbeddingRequester requester;
    requester.setTimeout(0.1);
    FolderPipeline pipeline(FolderPipeline::Services{[]() -> EmbeddingStore& { return store(); },
                                                     &requester,
                                                     [] { return QStringList{libraryRoot()}; }});
    double thumbnailsMs = 0, vectorsMs = 0, statMs = 0;
    for (auto _ : state) {
        // The anchor: a stat of every cached thumbnail.
        QElapsedTimer stat;
        stat.start();
        qint64 seen = 0;
        for (const QUrl& url : files) {
            const QFileInfo info(ThumbnailCache::thumbnailPathFor(url.toLocalFile()));
            seen += info.exists() && info.lastModified().isValid();
        }
        statMs = double(stat.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(seen);

        std::mutex mutex;
        std::condition_variable taskEnded;
        bool ended = false;
        QElapsedTimer clock;
        qint64 thumbnailsDone = -1, vectorsDone = -1;
        orv::setLogSinkForTesting([&](const QString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            if (line.startsWith(QStringLiteral("🎯 缩略图生成完成")))
                thumbnailsDone = clock.nsecsElapsed();
            else if (line.startsWith(QStringLiteral("🎯 向量生成完成")))
                vectorsDone = clock.nsecsElapsed();
            else if (PipelineLines::isTaskEnd(line)) {
                ended = true;
                taskEnded.notify_all();
            }
        });
        {
            QuietConsole quiet;
            clock.start();
            pipeline.startBackgroundProcessing(files, libraryRoot());
            {
                // Up to the task's last line. Every vector is current, so the pass asks
                // nothing of this thread meanwhile.
                std::unique_lock<std::mutex> lock(mutex);
                taskEnded.wait_for(lock, std::chrono::minutes(10), [&] { return ended; });
            }
            // Let the state updates posted to this thread run, as the window's loop would.
            QCoreApplication::processEvents();
        }
        orv::setLogSinkForTesting({});
        if (thumbnailsDone < 0 || vectorsDone < 0) {
            state.SkipWithError("the pass did not finish");
            return;
        }
        thumbnailsMs = double(thumbnailsDone) / 1e6;
        vectorsMs = double(vectorsDone - thumbnailsDone) / 1e6;
        state.SetIterationTime(double(vectorsDone) / 1e9);
    }
    state.counters["thumbnail_pass_ms"] = thumbnailsMs;
    state.counters["vector_pass_ms"] = vectorsMs;
    state.counters["anchor_stat_ms"] = statMs;
    state.counters["photos"] = double(files.size());
}
BENCHMARK(BM_ProcessedLibraryPass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Thumbnails and the database stay in a private folder, never the user's.
    qputenv("XDG_CACHE_HOME", (workDir().path() + "/cache").toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

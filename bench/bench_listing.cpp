// Speed of the library listing: scanning and sorting a folder tree of 10,000 files by name,
// date and rating, and the start-up sync check over 10,000 stored rows.

#include "common/PipelineLines.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/FolderTree.h"
#include "library/MediaSorting.h"
#include "library/MediaTypes.h"
#include "library/OrvManage.h"
#include "platform/Console.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>

namespace {

constexpr int kFileCount = 10'000;
constexpr int kFolderCount = 100;

// 100 folders (some nested) of 100 small files each, with distinct modification times,
// a rating on every third file and a vector row for every file.
struct Library {
    QTemporaryDir home;
    QString root;
    QStringList files;
    std::unique_ptr<EmbeddingStore> store;

    Library()
    {
        root = home.path() + QStringLiteral("/Photos");
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-30);
        store = std::make_unique<EmbeddingStore>(home.path() + QStringLiteral("/data"));
        for (int folder = 0; folder < kFolderCount; ++folder) {
            const QString dir =
                root + (folder % 10 == 0
                            ? QStringLiteral("/%1").arg(folder)
                            : QStringLiteral("/%1/sub%2").arg(folder / 10 * 10).arg(folder));
            QDir().mkpath(dir);
            for (int i = 0; i < kFileCount / kFolderCount; ++i) {
                const QString path = dir + QStringLiteral("/IMG_%1.jpg").arg(folder * 1000 + i);
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                file.write("x");
                file.setFileTime(base.addSecs((i * 7919 + folder * 104729) % 2'000'000),
                                 QFileDevice::FileModificationTime);
                files << path;
            }
        }
        for (int i = 0; i < files.size(); ++i) {
            store->upsert(files[i], std::nullopt, {1.0f, 0.0f}, 2, 1.0);
            if (i % 3 == 0)
                store->setRating(files[i], 1 + i % 5);
        }
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

QList<QUrl> scan()
{
    const QSet<QString> extensions =
        MediaTypes::supportedImageExtensions() | MediaTypes::supportedVideoExtensions();
    QList<QUrl> urls;
    for (const QString& path : FolderTree::findMediaFiles(library().root, extensions).files)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

void listAndSort(benchmark::State& state, SortCriterion criterion)
{
    EmbeddingStore* store = library().store.get();
    for (auto _ : state) {
        const QList<QUrl> sorted = MediaSorting::sortedURLs(
            scan(), criterion, SortOrder::ascending,
            [store](const QStringList& paths) { return store->getRatings(paths); });
        if (sorted.size() != kFileCount)
            state.SkipWithError("the scan did not find every file");
        benchmark::DoNotOptimize(sorted.data());
    }
}

void BM_ScanOnly(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(scan().size());
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

void BM_ListByName(benchmark::State& state)
{
    listAndSort(state, SortCriterion::filename);
}
BENCHMARK(BM_ListByName)->Unit(benchmark::kMillisecond);

void BM_ListByModificationDate(benchmark::State& state)
{
    listAndSort(state, SortCriterion::modificationDate);
}
BENCHMARK(BM_ListByModificationDate)->Unit(benchmark::kMillisecond);

void BM_ListByCreationDate(benchmark::State& state)
{
    listAndSort(state, SortCriterion::creationDate);
}
BENCHMARK(BM_ListByCreationDate)->Unit(benchmark::kMillisecond);

void BM_ListByRating(benchmark::State& state)
{
    listAndSort(state, SortCriterion::rating);
}
BENCHMARK(BM_ListByRating)->Unit(benchmark::kMillisecond);

// The pipeline's tasks as the console shows them: each start is announced at once on the
// starting thread, and each task prints one line when it ends.
struct TaskCount {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

// Cancels the processing and waits until every task started so far has ended. A start that
// comes meanwhile (the reload's scan starts the roots again) is cancelled too. False when the
// tasks did not end within a minute.
bool stopProcessing(OrvManage& manager, const TaskCount& tasks)
{
    QDeadlineTimer deadline(60000);
    int cancelledUpTo = -1;
    while (tasks.ended < tasks.started) {
        if (deadline.hasExpired())
            return false;
        // Starts come on this thread, so each one counted here is queued before this
        // cancellation.
        if (const int started = tasks.started; started != cancelledUpTo) {
            manager.pipeline().cancelAllBackgroundTasks();
            cancelledUpTo = started;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The whole check up to the end of its GUI-thread part: scan, comparison with the stored
// rows, tree re-sync, processing start and reload. The processing it starts is cancelled
// after each round so that it does not run into the next.
void BM_SyncCheck(benchmark::State& state)
{
    OrvManage::Options options;
    options.startUp = OrvManage::StartUp::None;
    options.store = library().store.get();
    OrvManage manager(options);
    manager.folders().setLibraryFolders({FolderTree::build(QUrl::fromLocalFile(library().root))});
    TaskCount tasks;
    orv::setLogSinkForTesting([&tasks](const QString& line) {
        if (!PipelineLines::foldersStarting({line}).isEmpty())
            ++tasks.started;
        else if (PipelineLines::isTaskEnd(line))
            ++tasks.ended;
    });
    for (auto _ : state) {
        QFuture<void> check = manager.checkFolderSyncStatus();
        while (!check.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        if (!stopProcessing(manager, tasks)) {
            state.SkipWithError("the processing did not stop");
            break;
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    orv::setLogSinkForTesting({});
    if (library().store->getImageCount() != kFileCount)
        state.SkipWithError("the check deleted rows of files that exist");
}
BENCHMARK(BM_SyncCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    QCoreApplication app(argc, argv);
    library();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

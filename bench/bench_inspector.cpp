// Inspector timings on a library of 100,000 rated and tagged files:
//
//   bench_inspector --benchmark_filter=Selection     another photo selected: the redraw with
//                                                    its three store reads
//   bench_inspector --benchmark_filter=Completion    one keystroke in the add-tag field (the
//                                                    completion query and the list), and the
//                                                    store's query alone
//   bench_inspector --benchmark_filter=Recommend     recommendations for a photo from the 930
//                                                    predefined and 1,000 library tags, with
//                                                    every tag vector cached (fixture encoders)
//
// Console lines are dropped while a benchmark runs.

#include "EngineThumbnails.h"
#include "GuiBenchmarkMain.h"
#include "common/InspectorFixtures.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "store/EmbeddingStore.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"
#include "viewer/InspectorView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>

namespace {

constexpr int kFiles = 100'000;
constexpr int kLibraryTags = 1'000;

QString filePath(int i)
{
    return QStringLiteral("/home/user/Pictures/%1/IMG_%2.jpg")
        .arg(i / 500)
        .arg(i, 6, 10, QChar('0'));
}

QString libraryTag(int i)
{
    return QStringLiteral("place %1").arg(i, 4, 10, QChar('0'));
}

// Three tags and a rating for each of the 100,000 files, written once in one transaction
// beside the store's own connection.
EmbeddingStore& library()
{
    static EmbeddingStore* store = [] {
        EmbeddingStore& shared = EmbeddingStore::shared(); // creates the tables
        const QString file =
            orv::appSupportDirectory() + QLatin1Char('/') + EmbeddingStore::databaseFileName();
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(file).constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* tag = nullptr;
        sqlite3_stmt* rating = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO image_tags(path, tag) VALUES(?, ?)", -1, &tag,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO image_ratings(path, rating) VALUES(?, ?)",
                           -1, &rating, nullptr);
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray path = filePath(i).toUtf8();
            for (int k = 0; k < 3; ++k) {
                const QByteArray name = libraryTag((i * 7 + k * 331) % kLibraryTags).toUtf8();
                sqlite3_bind_text(tag, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(tag, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                sqlite3_step(tag);
                sqlite3_reset(tag);
            }
            sqlite3_bind_text(rating, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(rating, 2, 1 + i % 5);
            sqlite3_step(rating);
            sqlite3_reset(rating);
        }
        sqlite3_finalize(tag);
        sqlite3_finalize(rating);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return &shared;
    }();
    return *store;
}

std::unique_ptr<OrvManage> bareManager()
{
    OrvManage::Options options;
    options.startUp = OrvManage::StartUp::None;
    return std::make_unique<OrvManage>(options);
}

void BM_SelectionRedraw(benchmark::State& state)
{
    library();
    auto manager = bareManager();
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    InspectorView view(*manager, engine);
    view.resize(300, 800);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    int i = 0;
    int reads = 0;
    for (auto _ : state) {
        const int file = (i++ * 7919) % kFiles;
        const int before = view.storeReadCount();
        view.setSelectionAndMetadata({QUrl::fromLocalFile(filePath(file))},
                                     sampleImageMetadata(QStringLiteral("IMG_%1.jpg").arg(file)));
        // The tags and the rating are read off the GUI thread; a redraw ends when they show.
        while (view.isReadingStore())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        reads = view.storeReadCount() - before;
    }
    state.counters["store_reads"] = reads;
}
BENCHMARK(BM_SelectionRedraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_CompletionKeystroke(benchmark::State& state)
{
    library();
    AddTagBubble bubble(
        TagsAndRatings([]() -> EmbeddingStore& { return EmbeddingStore::shared(); }), nullptr);
    bubble.setRecommendFunctionForTesting([](const QUrl&, const QStringList&, const QStringList&,
                                             int) { return QFuture<QList<TagRecommendation>>(); });
    bubble.show();
    bubble.beginAdding();
    const QString typed = QStringLiteral("place 0");
    int at = 0;
    for (auto _ : state) {
        // What a key press does, without the test framework's event simulation around it.
        bubble.field()->insert(typed.at(at));
        if (++at == typed.size()) {
            state.PauseTiming();
            bubble.field()->selectAll();
            bubble.field()->del();
            at = 0;
            state.ResumeTiming();
        }
    }
    state.counters["listed"] = bubble.filteredSuggestions().size();
}
BENCHMARK(BM_CompletionKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The store's part of a keystroke alone.
void BM_CompletionQuery(benchmark::State& state)
{
    EmbeddingStore& store = library();
    const QStringList prefixes = {"p", "pl", "place 0", "PLACE 05", "place 0999", "q"};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.suggestTags(prefixes[i++ % prefixes.size()], 5));
}
BENCHMARK(BM_CompletionQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RecommendTags(benchmark::State& state)
{
    library();
    SearchEngineSandbox sandbox;
    QTemporaryDir photos;
    const QString path = photos.filePath(QStringLiteral("beach.png"));
    writePicture(path, QColor(30, 120, 200));
    const QUrl photo = QUrl::fromLocalFile(path);
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    awaitDone(engine.ensureModelsLoaded(), 600000);
    if (!engine.modelsLoaded()) {
        state.SkipWithError("fixture encoders did not load");
        return;
    }
    // The first answer computes and caches the library tags' vectors.
    const QStringList userTags = EmbeddingStore::shared().listAllTags();
    awaitResult(engine.recommendTags(photo, userTags, {}, 5), 600000);
    std::size_t answered = 0;
    for (auto _ : state) {
        const QStringList tags = EmbeddingStore::shared().listAllTags();
        const auto answer = awaitResult(engine.recommendTags(photo, tags, {}, 5), 600000);
        answered = answer ? std::size_t(answer->size()) : 0;
    }
    state.counters["candidates"] = double(userTags.size() + distinct(predefinedTags()).size());
    state.counters["answered"] = double(answered);
}
BENCHMARK(BM_RecommendTags)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Keep the store and the thumbnail cache out of the user's home.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    orv::setLogSinkForTesting([](const QString&) {});
    return runWidgetBenchmarks(argc, argv);
}

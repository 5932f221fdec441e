// Speed of the semantic search and of the predefined tag vectors.
//
//   bench_search --benchmark_filter=Rank      ranking alone over 100,000 and a million vectors
//                                             in memory (scores, softmax, full order, top 20)
//   bench_search --benchmark_filter=Score     the scoring pass alone
//   bench_search --benchmark_filter=Order     softmax and order alone
//   bench_search --benchmark_filter=Block     the ranking lines of every candidate
//   bench_search --benchmark_filter=Database  whole-library search over 100,000 stored vectors,
//                                             from the store's block (warm) and with the
//                                             block read again from the database (cold), with
//                                             tiny encoders and with full-size ones
//   bench_search --benchmark_filter=Precompute  first and second precompute (fixture encoders)
//
// Anchors: bench/search_numpy.py; bench/compare_search.py runs both in alternating rounds
// and prints medians and ratios.
//
// The engine's console lines are sent to /dev/null while a benchmark runs, so the figures
// hold their formatting but not a terminal's speed.

#include "EngineThumbnails.h"
#include "QuietConsole.h"
#include "common/EngineFixtures.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/RankingLog.h"
#include "engine/SearchRanking.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr std::size_t dim = 512;

// Normally distributed floats from a fixed seed: a cheap generator and the Box-Muller
// transform, so that setting up a million vectors takes seconds rather than minutes.
std::vector<float> randomVectors(std::size_t count, std::size_t n, unsigned seed)
{
    std::vector<float> data(count * n);
    std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    auto uniform = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    };
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
        const double angle = 6.283185307179586 * uniform();
        data[i] = static_cast<float>(radius * std::cos(angle));
        if (i + 1 < data.size())
            data[i + 1] = static_cast<float>(radius * std::sin(angle));
    }
    return data;
}

// A million stored vectors and a query, made once and shared by the in-memory benchmarks
// (the smaller ones use the first rows).
struct InMemoryLibrary {
    std::vector<float> data = randomVectors(1'000'000, dim, 1);
    std::vector<float> query = randomVectors(1, dim, 2);
    std::vector<SearchRanking::VectorView> views(std::size_t count) const
    {
        std::vector<SearchRanking::VectorView> v(count);
        for (std::size_t i = 0; i < count; ++i)
            v[i] = {data.data() + i * dim, dim};
        return v;
    }
    static const InMemoryLibrary& shared()
    {
        static const InMemoryLibrary library;
        return library;
    }
};

constexpr float logitScale = 100.00296f;

// A search's ranking: every vector scored, the softmax and the published top 20 (the
// candidates that pass the threshold, partially sorted); with `order`, also the full order
// the ranking lines need. The workspace is kept between queries, as a search engine keeps it.
void BM_RankInMemory(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool fullOrder = state.range(1) == 1;
    const InMemoryLibrary& library = InMemoryLibrary::shared();
    const auto views = library.views(count);
    SearchRanking::Workspace ranking;
    for (auto _ : state) {
        ranking.score(views, library.query, SearchRanking::LengthMismatch::LeaveOut, logitScale);
        ranking.softmax();
        if (fullOrder)
            ranking.order();
        benchmark::DoNotOptimize(ranking.firstPassing(20));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_RankInMemory)
    ->ArgNames({"vectors", "order"})
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ScoreOnly(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const InMemoryLibrary& library = InMemoryLibrary::shared();
    const auto views = library.views(count);
    SearchRanking::Workspace ranking;
    for (auto _ : state) {
        ranking.score(views, library.query, SearchRanking::LengthMismatch::LeaveOut, logitScale);
        benchmark::DoNotOptimize(ranking.similarities().data());
    }
}
BENCHMARK(BM_ScoreOnly)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderOnly(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> sims = randomVectors(count, 1, 3);
    SearchRanking::Workspace ranking;
    for (auto _ : state) {
        ranking.assign(sims, logitScale);
        ranking.rank();
        benchmark::DoNotOptimize(ranking.rankedAt(0));
    }
}
BENCHMARK(BM_OrderOnly)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ranking lines of every candidate, file names taken from stored paths.
void BM_RankingBlock(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> sims = randomVectors(count, 1, 3);
    std::vector<QString> paths(count);
    for (std::size_t i = 0; i < count; ++i)
        paths[i] = QStringLiteral("/library/folder%1/photo%2.jpg").arg(i / 1000).arg(i);
    SearchRanking::Workspace ranking;
    ranking.assign(sims, logitScale);
    ranking.rank();
    for (auto _ : state) {
        const QByteArray block = SearchRanking::rankingBlock(
            ranking, u"🧮[DB] #", [&](std::size_t candidate, QString&) {
                const QString& path = paths[candidate];
                return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            });
        benchmark::DoNotOptimize(block.data());
    }
}
BENCHMARK(BM_RankingBlock)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A store of `count` random vectors written in one transaction beside the store's own
// connection, which is far quicker than one upsert per row.
bool fillImages(const QString& databasePath, std::size_t count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(databasePath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO images(path, thumbnail_path, vector, dim, mtime) "
                       "VALUES(?, NULL, ?, ?, 1.0)",
                       -1, &insert, nullptr);
    const std::vector<float> data = randomVectors(count, dim, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const QByteArray path =
            QStringLiteral("/library/folder%1/photo%2.jpg").arg(i / 1000).arg(i).toUtf8();
        sqlite3_bind_text(insert, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, data.data() + i * dim, int(dim * sizeof(float)),
                          SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, int(dim));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Changes the database file from another connection, as another process would; the store
// then reads its block again on the next whole-library read.
bool touchFromOutside(const QString& databasePath)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(databasePath.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_exec(db, "UPDATE images SET mtime = mtime + 1 WHERE rowid = 1", nullptr,
                                 nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The whole-library search, with encoders made by tools/make_test_models.py: `full` 0, tiny
// towers as wide as the stored rows (--wide: their encoding takes a millisecond or two, so
// the figure is the store and the ranking alone); `full` 1, towers of the real encoders'
// shapes (--bench), so the query's encoding takes as long as in the program. Encoders of
// another width would leave every row unscored and time the store read alone.
//
// warm: the store's block is current, as for every search after the first (one search
// before the timing reads it). cold: the file was changed from outside before each search,
// so the block is read again from the database, as for the first search after start.
// Both include the console lines, written to /dev/null. Both use the same threads: the
// ranking's, which the cold read shares its pages between. Interleaved with the read on
// one thread, on an overloaded 8-core machine: cold 160-206 ms against 59 ms warm, from
// 292-315 ms against 59-64 ms (bench_store says where the rest goes).
//
// On a quiet 8-core machine: with the tiny towers, cold 67-94 ms against 26-38 ms warm
// (2.2-2.6x): the store's read of a 400 MB file, one 4 KB page per row, costs more than the
// whole warm search, and the page copies alone take 20-26 ms on 8 threads (bench_store,
// BM_ReadFileBytes). With full-size towers, the search the user waits for, the query's
// encoding is in both: cold 101-119 ms against 60-72 ms warm (1.6-1.8x) on 8 cores, 128-140
// ms against 57-66 ms (2.1-2.3x) pinned to 4. Reading the table while the query is encoded
// was tried and gained nothing: both use every core.
void BM_SearchWithDatabase(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool cold = state.range(1) == 1;
    const bool full = state.range(2) == 1;
    SearchEngineSandbox sandbox;
    const int made = QProcess::execute(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(ORVANTA_SOURCE_DIR "/tools/make_test_models.py"),
         full ? QStringLiteral("--bench") : QStringLiteral("--wide"), sandbox.resources().root()});
    if (made != 0) {
        state.SkipWithError("tools/make_test_models.py failed; is python3-torch installed?");
        return;
    }
    EmbeddingStore& store = EmbeddingStore::shared();
    const QString file = orv::appSupportDirectory() + "/" + EmbeddingStore::databaseFileName();
    if (store.getImageCount() != int(count)) {
        QStringList paths;
        for (const StoredVector& row : store.fetchAll())
            paths << row.path;
        store.deletePaths(paths);
        if (!fillImages(file, count) || store.getImageCount() != int(count)) {
            state.SkipWithError("could not fill the store");
            return;
        }
    }
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    {
        QuietConsole quiet;
        awaitDone(engine.ensureModelsLoaded(), 600000);
    }
    if (!engine.modelsLoaded()) {
        state.SkipWithError("fixture encoders did not load");
        return;
    }
    auto search = [&] {
        QuietConsole quiet;
        return awaitResult(engine.searchWithDatabase(QStringLiteral("cat"), std::nullopt, 20));
    };
    search();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            touchFromOutside(file);
            state.ResumeTiming();
        }
        const auto results = search();
        benchmark::DoNotOptimize(results);
        // Random rows of the query's width pass the threshold a few dozen times in 100,000.
        if (!results || results->isEmpty()) {
            state.SkipWithError("no stored row was ranked");
            return;
        }
    }
}
BENCHMARK(BM_SearchWithDatabase)
    ->ArgNames({"rows", "cold", "full"})
    ->Args({100'000, 0, 0})
    ->Args({100'000, 1, 0})
    ->Args({100'000, 0, 1})
    ->Args({100'000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A precompute of the predefined tags: `first` with no stored vectors (every name encoded
// and stored), otherwise with all of them stored by the run before.
void BM_PrecomputeTags(benchmark::State& state)
{
    const bool first = state.range(0) == 1;
    SearchEngineSandbox sandbox;
    EmbeddingStore& store = EmbeddingStore::shared();
    {
        QuietConsole quiet;
        ChineseClipService warm(EmbeddingStore::shared());
        warm.setThumbnailSource(cacheThumbnailSource());
        awaitDone(warm.ensureModelsLoaded(), 600000);
    }
    for (auto _ : state) {
        state.PauseTiming();
        QuietConsole quiet;
        if (first)
            store.cleanupObsoleteTagVectors({});
        ChineseClipService engine(EmbeddingStore::shared());
        engine.setThumbnailSource(cacheThumbnailSource());
        state.ResumeTiming();
        awaitDone(engine.ensureModelsLoaded(), 600000);
        state.PauseTiming();
        if (!engine.predefinedTagsPrecomputed())
            state.SkipWithError("precompute did not finish");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrecomputeTags)
    ->ArgName("first")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Keep the store and the thumbnail cache out of the user's home.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

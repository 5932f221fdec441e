// Speed of the semantic search and of the predefined tag vectors.
//
//   bench_search --benchmark_filter=Rank      ranking alone over a million vectors in memory
//   bench_search --benchmark_filter=Database  whole-library search over 100,000 stored vectors
//   bench_search --benchmark_filter=Precompute  first and second precompute (fixture encoders)
//
// The engine's console lines are sent to /dev/null while a benchmark runs, so the figures
// hold their formatting but not a terminal's speed.

#include "common/EngineFixtures.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/SearchRanking.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <random>
#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr std::size_t dim = 512;

// Points standard output at /dev/null for as long as it lives.
class QuietConsole {
public:
    QuietConsole()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

std::vector<float> randomVectors(std::size_t count, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist;
    std::vector<float> data(count * n);
    for (float& x : data)
        x = dist(rng);
    return data;
}

void BM_RankInMemory(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> data = randomVectors(count, dim, 1);
    const std::vector<float> query = randomVectors(1, dim, 2);
    std::vector<SearchRanking::VectorView> views(count);
    for (std::size_t i = 0; i < count; ++i)
        views[i] = {data.data() + i * dim, dim};

    for (auto _ : state) {
        const auto scored =
            SearchRanking::scoreRows(views, query, SearchRanking::LengthMismatch::LeaveOut);
        std::vector<float> similarities(scored.size());
        for (std::size_t i = 0; i < scored.size(); ++i)
            similarities[i] = scored[i].similarity;
        const auto ranked = SearchRanking::rank(similarities, 100.00296f);
        const auto kept = SearchRanking::firstK(SearchRanking::passingThreshold(ranked), 20);
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_RankInMemory)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScoreOnly(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> data = randomVectors(count, dim, 1);
    const std::vector<float> query = randomVectors(1, dim, 2);
    std::vector<SearchRanking::VectorView> views(count);
    for (std::size_t i = 0; i < count; ++i)
        views[i] = {data.data() + i * dim, dim};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SearchRanking::scoreRows(views, query, SearchRanking::LengthMismatch::LeaveOut));
}
BENCHMARK(BM_ScoreOnly)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderOnly(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<float> sims = randomVectors(count, 1, 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchRanking::rank(sims, 100.00296f));
}
BENCHMARK(BM_OrderOnly)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The whole-library search with tiny encoders as wide as the stored rows, made by
// tools/make_test_models.py --wide (its encoding takes well under a millisecond; a
// full-size encoder adds its own time on top). Encoders of another width would leave every
// row unscored and time the store read alone.
void BM_SearchWithDatabase(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    SearchEngineSandbox sandbox;
    const int made =
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORVANTA_SOURCE_DIR "/tools/make_test_models.py"),
                           QStringLiteral("--wide"), sandbox.resources().root()});
    if (made != 0) {
        state.SkipWithError("tools/make_test_models.py --wide failed; is python3-torch installed?");
        return;
    }
    EmbeddingStore& store = EmbeddingStore::shared();
    if (store.getImageCount() != int(count)) {
        QStringList paths;
        for (const StoredVector& row : store.fetchAll())
            paths << row.path;
        store.deletePaths(paths);
        const QString file = orv::appSupportDirectory() + "/" + EmbeddingStore::databaseFileName();
        if (!fillImages(file, count) || store.getImageCount() != int(count)) {
            state.SkipWithError("could not fill the store");
            return;
        }
    }
    ChineseClipService engine;
    {
        QuietConsole quiet;
        awaitDone(engine.ensureModelsLoaded(), 600000);
    }
    if (!engine.modelsLoaded()) {
        state.SkipWithError("fixture encoders did not load");
        return;
    }
    for (auto _ : state) {
        QuietConsole quiet;
        const auto results =
            awaitResult(engine.searchWithDatabase(QStringLiteral("cat"), std::nullopt, 20));
        benchmark::DoNotOptimize(results);
        // Random rows of the query's width pass the threshold a few dozen times in 100,000.
        if (!results || results->isEmpty()) {
            state.SkipWithError("no stored row was ranked");
            return;
        }
    }
}
BENCHMARK(BM_SearchWithDatabase)
    ->Arg(100'000)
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
        ChineseClipService warm;
        awaitDone(warm.ensureModelsLoaded(), 600000);
    }
    for (auto _ : state) {
        state.PauseTiming();
        QuietConsole quiet;
        if (first)
            store.cleanupObsoleteTagVectors({});
        ChineseClipService engine;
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

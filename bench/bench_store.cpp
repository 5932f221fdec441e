// Speed of the store's hot paths: writing vectors as the per-folder processing does,
// reading the whole library as every search does, and the per-file "is it current" check.
// "Time" is wall-clock; "CPU" counts every thread of the process, the store queue included,
// so it stays meaningful on a busy machine. TMPDIR decides where the databases live.

#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "store/EmbeddingStore.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStatement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kDim = 512;

std::vector<float> randomVector(std::mt19937& rng)
{
    std::normal_distribution<float> normal;
    std::vector<float> vector(kDim);
    for (float& v : vector)
        v = normal(rng);
    return vector;
}

QString libraryPath(int i)
{
    return QStringLiteral("/home/user/Pictures/%1/IMG_%2.jpg").arg(i / 500).arg(i);
}

// A data folder of its own, so the bench never touches the user's database.
QTemporaryDir& dataHome()
{
    static QTemporaryDir dir;
    return dir;
}

// The whole-library database of 100,000 rows, written once in one transaction.
EmbeddingStore& libraryStore()
{
    static std::unique_ptr<EmbeddingStore> store = [] {
        const QString folder = orv::appSupportDirectory();
        QDir().mkpath(folder);
        SqliteDatabase db;
        db.open(QDir(folder).filePath(EmbeddingStore::databaseFileName()), nullptr);
        auto created = std::make_unique<EmbeddingStore>(folder);
        // The separate connection's commit must not meet the check that follows the open.
        created->waitForStartCheckForTesting();
        std::mt19937 rng(7);
        db.exec("BEGIN", nullptr);
        SqliteStatement insert(db, "INSERT INTO images(path, thumbnail_path, vector, dim, mtime) "
                                   "VALUES(?, NULL, ?, ?, ?)");
        for (int i = 0; i < 100000; ++i) {
            insert.bindText(1, libraryPath(i));
            insert.bindVector(2, randomVector(rng));
            insert.bindInt(3, kDim);
            insert.bindDouble(4, 1700000000.0 + i);
            insert.step();
            insert.reset();
        }
        insert.finalize();
        db.exec("COMMIT", nullptr);
        return created;
    }();
    return *store;
}

void BM_Upsert10000(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 100; ++i)
        vectors.push_back(randomVector(rng));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder(dataHome().filePath("upsert-XXXXXX"));
        auto store = std::make_unique<EmbeddingStore>(folder.path());
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i)
            store->upsert(libraryPath(i), std::nullopt, vectors[i % 100], kDim, 1700000000.0 + i);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Upsert10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_FetchAll100000(benchmark::State& state)
{
    EmbeddingStore& store = libraryStore();
    std::size_t rows = 0;
    for (auto _ : state) {
        const QList<StoredVector> all = store.fetchAll();
        rows = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FetchAll100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole-library read of a search: warm (the store's block is current) and cold (the
// file was changed from another connection first, so the block is read again, as for the
// first search after another process wrote). "page_faults" counts the process's minor
// faults per read.
//
// Measured on 4 cores of a busy 8-core machine, cold: 481 ms and 50,000 page faults per
// read when each read built a new block; 257-296 ms and none with the block's memory kept
// and the rows read straight into it. The whole-library search (bench_search, Database)
// went from 551 ms cold against 74 ms warm (7.4x) to 252-291 ms against 53-61 ms (4.5x).
// Letting SQLite map the file while it reads saved another 45 ms, but a file cut short by
// someone else would then end the program, so it is not used.
//
// What is left is the copying of the file's pages: each 2 KB row fills a 4 KB page of its
// own, so a read copies 400 MB out of the page cache, one pread per page (BM_ReadFileBytes:
// the copying alone, with no SQLite at all). A bigger or smaller page cache, reading the
// vector column alone, sqlite3_blob_read straight into the block and connections without
// their mutex each changed the serial read by less than the noise (183-191 ms against 191
// ms, 15 interleaved rounds). The read is now shared between the threads of the
// user-initiated pool, the ones the ranking uses, each on a read-only connection of its
// own, while the store's connection holds a read transaction so that no one can commit
// in between. On an overloaded machine (load 15-20 on 8 cores), interleaved with the
// serial read: cold 186-213 ms against 224-270 ms; the search 160-206 ms cold against
// 59 ms warm (2.7-3.5x), from 292-315 ms against 59-64 ms (4.9x). The file bytes alone
// take 50-100 ms there (1 to 8 threads), as long as a warm search: under 2x would need the
// whole SQLite read to cost nothing beyond them.
//
// On a quiet machine, 8 threads: cold 44 ms (278 ms of CPU) against the page copies' 24-26
// ms; of the 44, 30 ms are the threads' reads, 1 ms the plan, 2 ms each the block's start
// and end. Copying the file in 64 KB reads instead of 4 KB ones: 19-20 ms on 8 threads,
// 30-33 ms on 4; a plain memcpy of 400 MB: 12 ms on 8, 21 ms on 4. Walking the table's
// pages ourselves through a map of the file was no faster: first touching its 100,000 pages
// took 60-70 ms, before any copying.
void BM_ReadAllVectors100000(benchmark::State& state)
{
    const bool cold = state.range(0) == 1;
    EmbeddingStore& store = libraryStore();
    SqliteDatabase outside;
    outside.open(QDir(orv::appSupportDirectory()).filePath(EmbeddingStore::databaseFileName()),
                 nullptr);
    std::size_t rows = 0;
    auto read = [&] {
        store.readAllVectors([&](const VectorBlock& block) { rows = block.rowCount(); });
    };
    read();
    double faults = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            outside.exec("UPDATE images SET mtime = mtime + 1 WHERE rowid = 1", nullptr);
            state.ResumeTiming();
        }
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        read();
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        faults += double(after.ru_minflt - before.ru_minflt);
    }
    state.counters["rows"] = double(rows);
    state.counters["page_faults"] = faults / double(state.iterations());
}
BENCHMARK(BM_ReadAllVectors100000)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The floor of any read of the whole table: the database file's bytes copied out of the
// page cache in pages, on as many threads as the store's read uses.
void BM_ReadFileBytes100000(benchmark::State& state)
{
    libraryStore();
    const QByteArray file = QFile::encodeName(
        QDir(orv::appSupportDirectory()).filePath(EmbeddingStore::databaseFileName()));
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    const off_t size = fd < 0 ? 0 : ::lseek(fd, 0, SEEK_END);
    const int threads = std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount());
    for (auto _ : state) {
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                char page[4096];
                const off_t pages = (size + off_t(sizeof page) - 1) / off_t(sizeof page);
                for (off_t p = pages * t / threads; p < pages * (t + 1) / threads; ++p)
                    benchmark::DoNotOptimize(
                        ::pread(fd, page, sizeof page, p * off_t(sizeof page)));
            });
        for (std::thread& reader : readers)
            reader.join();
    }
    if (fd >= 0)
        ::close(fd);
    state.counters["threads"] = threads;
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}
BENCHMARK(BM_ReadFileBytes100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HasVector(benchmark::State& state)
{
    EmbeddingStore& store = libraryStore();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 99999);
    std::vector<std::pair<QString, double>> files;
    for (int i = 0; i < 1024; ++i) {
        const int index = pick(rng);
        files.emplace_back(libraryPath(index), 1700000000.0 + index);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [path, mtime] = files[i++ & 1023];
        benchmark::DoNotOptimize(store.hasVector(path, mtime));
    }
}
BENCHMARK(BM_HasVector)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("XDG_DATA_HOME", dataHome().path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

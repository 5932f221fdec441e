/*
 * Tests the database-backed text search of ChineseClipService against the shared EmbeddingStore.
 * Each test writes rows whose vectors have a chosen cosine similarity to the embedding of "cat",
 * runs searchWithDatabase, and checks both the returned results and the lines captured from the
 * log. initTestCase points data and cache at a temporary home, loads the models once, and keeps
 * the query vector that storeRow builds on. cleanup deletes every stored row after each test, so
 * counts and rankings never carry over from one test or data row to the next.
 */
#include "EngineThumbnails.h"
#include "common/LogCapture.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "store/EmbeddingStore.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

namespace {

// Prefix of the one log line that reports fetched rows. Its tail is a count followed by "(全库)" for
// a whole-library search, or "found/scope size" for a scope, as the data rows of scopes show.
const QString rowsLinePrefix = QStringLiteral("🗃️ 从DB取出向量: ");
// Exact line logged when stored similarities are re-checked against live ones. The tests expect it
// only with ten or fewer candidates.
const QString recheckLine =
    QStringLiteral("🧪 校验：对比 DB 相似度 与 实时重算相似度（候选<=10）");
// Header logged before the ranking lines. Its index is compared with the re-check line's index to
// check the order of the two.
const QString header = QStringLiteral("🔍 搜索结果按排名显示:");

// Reduces results to bare file names, so tests compare ranking order without the directory part.
QStringList fileNames(const QList<SearchResult>& results)
{
    QStringList names;
    for (const SearchResult& r : results)
        names << r.url.fileName();
    return names;
}

// Opens a throwaway in-memory database only to read its limit on bound parameters. Passing -1 to
// sqlite3_limit reads the value without changing it.
int sqliteParameterLimit()
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    sqlite3_close(db);
    return limit;
}

} // namespace

// Registered so QTest data columns can carry a scope that is absent (whole library) as well as
// present, even when empty.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestSearchWithDatabase : public QObject {
    Q_OBJECT

private:
    // Holds the data and cache for the whole run; its directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_home;
    std::unique_ptr<SearchEngineSandbox> m_sandbox;
    std::unique_ptr<ChineseClipService> m_service;
    std::vector<float> m_query; // the embedding of the query text "cat"

    // Every helper goes through the shared store, which is also the store m_service was built over
    // in initTestCase.
    EmbeddingStore& store() { return EmbeddingStore::shared(); }

    // Deletes the path of every row fetchAll returns. cleanup runs it after each test function and
    // each data row.
    void clearImages()
    {
        QStringList paths;
        for (const StoredVector& row : store().fetchAll())
            paths << row.path;
        store().deletePaths(paths);
    }

    // vectorWithSimilarity builds a vector whose cosine with m_query is the given value, e.g. 0.9
    // for a.jpg. The vector's own length is passed as its dimension.
    void storeRow(const QString& path, float similarity)
    {
        const auto v = vectorWithSimilarity(m_query, similarity);
        store().upsert(path, std::nullopt, v, int(v.size()), 1.0);
    }

    // A search that does not finish only warns and yields an empty list, so the caller's QCOMPARE
    // reports the failure.
    QList<SearchResult> runSearch(const std::optional<QStringList>& scope, int topK = 20)
    {
        auto result =
            awaitResult(m_service->searchWithDatabase(QStringLiteral("cat"), scope, topK));
        if (!result)
            qWarning("search did not finish");
        return result.value_or(QList<SearchResult>{});
    }

private slots:
    void initTestCase();
    void cleanup() { clearImages(); }

    void scopes_data();
    void scopes();
    void recheckRunsOnlyForTenOrFewerCandidates_data();
    void recheckRunsOnlyForTenOrFewerCandidates();
    void recheckComparesWithALiveEmbedding();
    void rankingLogOrderAndCut();
    void scopeLargerThanTheParameterLimit();
    void noQueryVectorWithoutEncoders();
    void searchReadsTheStoreItWasGiven();
};

// Models load once for all tests. The query embedding must have fixtureEmbeddingSize entries,
// because every row storeRow writes is derived from it.
void TestSearchWithDatabase::initTestCase()
{
    QVERIFY(m_home.isValid());
    useDataAndCacheIn(m_home);
    m_sandbox = std::make_unique<SearchEngineSandbox>();
    m_service = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
    m_service->setThumbnailSource(cacheThumbnailSource());
    QVERIFY(awaitDone(m_service->ensureModelsLoaded(), 120000));
    QVERIFY(m_service->modelsLoaded());
    // awaitResult yields an optional (the call finished) that wraps an optional vector (extraction
    // succeeded), hence the double check and the double dereference.
    const auto q = awaitResult(m_service->extractTextFeatures(QStringLiteral("cat")));
    QVERIFY(q && *q && (*q)->size() == fixtureEmbeddingSize);
    m_query = **q;
}

// Columns are the scope, the expected tail of the rows line, the returned file names in order, and
// the number of ranking lines. The whole library fetches 12 rows, including the 8-element one, but
// only the 11 of the query's length are ranked. Only a (0.9) and b (0.5) reach 0.15; c (0.1), d
// and the /far rows (0.0) do not.
void TestSearchWithDatabase::scopes_data()
{
    QTest::addColumn<std::optional<QStringList>>("scope");
    QTest::addColumn<QString>("rowsLine");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("rankingLines");

    QTest::newRow("whole library")
        << std::optional<QStringList>() << "12 (全库)" << QStringList{"a.jpg", "b.jpg"} << 11;
    // Two of the three paths are stored, which gives "2/3" and two ranking lines. Only a.jpg is
    // returned, because c.jpg's 0.1 is below the cut.
    QTest::newRow("folder") << std::optional<QStringList>(
                                   QStringList{"/lib/a.jpg", "/lib/c.jpg", "/lib/gone.jpg"})
                            << "2/3" << QStringList{"a.jpg"} << 2;
    // An empty folder or a tag without files: nothing, not the whole library.
    QTest::newRow("empty scope") << std::optional<QStringList>(QStringList{}) << "0/0"
                                 << QStringList{} << 0;
    // Paths with no stored row give "0/2", no result and no ranking line, but the header is still
    // logged.
    QTest::newRow("no stored vectors in scope")
        << std::optional<QStringList>(QStringList{"/elsewhere/x.jpg", "/elsewhere/y.jpg"}) << "0/2"
        << QStringList{} << 0;
}

// Every data row starts from the same 12 rows; cleanup removes them before the next data row.
void TestSearchWithDatabase::scopes()
{
    QFETCH(std::optional<QStringList>, scope);
    QFETCH(QString, rowsLine);
    QFETCH(QStringList, expected);
    QFETCH(int, rankingLines);

    storeRow("/lib/a.jpg", 0.9f);
    storeRow("/lib/b.jpg", 0.5f);
    storeRow("/lib/c.jpg", 0.1f);
    storeRow("/lib/d.jpg", -0.2f);
    // A vector of another length is neither ranked nor logged.
    store().upsert("/lib/other.jpg", std::nullopt, std::vector<float>(8, 0.5f), 8, 1.0);
    // Another folder: 8 files the whole-library search sees (12 rows with the above).
    for (int i = 0; i < 7; ++i)
        storeRow(QStringLiteral("/far/f%1.jpg").arg(i), 0.0f);

    // The capture starts after the rows are written, so the search's start line must be the first
    // line captured.
    LogCapture log;
    const QList<SearchResult> results = runSearch(scope);
    const QStringList lines = log.lines();

    QCOMPARE(fileNames(results), expected);
    QCOMPARE(lines.first(), QStringLiteral("🔍 开始基于DB的搜索: 'cat'"));
    // Exactly one rows line must be logged, and it must end with the expected tail.
    QCOMPARE(linesStartingWith(lines, rowsLinePrefix), QStringList{rowsLinePrefix + rowsLine});
    QVERIFY(lines.contains(header));
    QCOMPARE(linesStartingWith(lines, "🧮[DB] #").size(), rankingLines);
    // The row of another length must not be named anywhere in the log.
    QVERIFY(!lines.join('\n').contains("other.jpg"));
    for (const SearchResult& r : results) {
        QVERIFY(r.url.isLocalFile());
        QVERIFY(r.probability.has_value());
        // Each returned result must be a local file with a probability and a similarity of at
        // least 0.15, the cut the data rows rely on.
        QVERIFY(r.similarity >= 0.15f);
    }
}

// Boundary of the re-check: with 0 or 10 candidates it runs, with 11 it does not.
void TestSearchWithDatabase::recheckRunsOnlyForTenOrFewerCandidates_data()
{
    QTest::addColumn<int>("candidates");
    QTest::addColumn<bool>("recheck");
    QTest::newRow("none") << 0 << true;
    QTest::newRow("ten") << 10 << true;
    QTest::newRow("eleven") << 11 << false;
}

void TestSearchWithDatabase::recheckRunsOnlyForTenOrFewerCandidates()
{
    QFETCH(int, candidates);
    QFETCH(bool, recheck);
    // Similarities run from 0.30 up by 0.01, e.g. 0.30 to 0.40 for eleven rows. All are above 0.15
    // and fit in the default top 20, so every candidate is returned.
    for (int i = 0; i < candidates; ++i)
        storeRow(QStringLiteral("/lib/p%1.jpg").arg(i), 0.3f + 0.01f * float(i));

    LogCapture log;
    const QList<SearchResult> results = runSearch(std::nullopt);
    QCOMPARE(log.contains(recheckLine), recheck);
    QCOMPARE(results.size(), candidates);
    // The re-check comes before the ranking, and the files do not exist: no comparison lines.
    if (recheck)
        QVERIFY(log.lines().indexOf(recheckLine) < log.lines().indexOf(header));
    QVERIFY(linesStartingWith(log.lines(), "   • ").isEmpty());
}

// A real picture is stored with its own embedding, next to a path that does not exist. Only the
// real file yields a comparison line, with equal DB and live values and a zero difference.
void TestSearchWithDatabase::recheckComparesWithALiveEmbedding()
{
    QTemporaryDir photos;
    const QString path = photos.filePath("red.png");
    QVERIFY(writePicture(path, Qt::red));
    // The stored vector is the photo's own embedding, so the live value matches it.
    const auto image = awaitResult(m_service->loadImageForFeatures(QUrl::fromLocalFile(path)));
    QVERIFY(image && *image);
    const auto live = awaitResult(m_service->extractImageFeatures(**image, "red.png"));
    QVERIFY(live && *live);
    store().upsert(path, std::nullopt, **live, int((*live)->size()), 1.0);
    storeRow("/lib/missing.jpg", 0.4f);

    LogCapture log;
    runSearch(QStringList{path, "/lib/missing.jpg"});
    // The expected value is the cosine of the stored embedding with the query, printed to four
    // decimals. It fills both fields because the two match.
    const float db = ChineseClipService::cosineSimilarity(**live, m_query);
    const QString fixed = orv::fixedText(db, 4);
    QCOMPARE(linesStartingWith(log.lines(), "   • "),
             QStringList{QStringLiteral("   • red.png: DB=%1 live=%1 Δ=0.0000").arg(fixed)});
}

void TestSearchWithDatabase::rankingLogOrderAndCut()
{
    // Rows are written in this order; the store returns them by rowid, so the tie between
    // t1 and t2 must come back in this order.
    storeRow("/lib/t1.jpg", 0.6f);
    storeRow("/lib/low.jpg", 0.05f);
    storeRow("/lib/t2.jpg", 0.6f);
    storeRow("/lib/top.jpg", 0.62f);

    // top (0.62) ranks first, then the 0.6 tie in rowid order, then low (0.05). With a top-K of 2,
    // only top and t1 are returned.
    LogCapture log;
    const QList<SearchResult> cut = runSearch(std::nullopt, 2);
    QCOMPARE(fileNames(cut), (QStringList{"top.jpg", "t1.jpg"}));
    const QStringList ranking = linesStartingWith(log.lines(), "🧮[DB] #");
    QCOMPARE(ranking.size(), 4); // every candidate, also below the threshold and beyond top-K
    QVERIFY(ranking[0].startsWith("🧮[DB] #1 sim=0.6200 ("));
    QVERIFY(ranking[0].endsWith(" -> top.jpg"));
    QVERIFY(ranking[1].endsWith(" -> t1.jpg") && ranking[2].endsWith(" -> t2.jpg"));
    // low is below the cut but is still logged, with a probability printed as 0.000.
    QVERIFY(ranking[3].startsWith("🧮[DB] #4 sim=0.0500 (") &&
            ranking[3].endsWith("p=0.000 -> low.jpg"));

    // Probabilities are shares of the softmax over all four candidates.
    const float p0 = cut[0].probability.value();
    const float p1 = cut[1].probability.value();
    // p0 > p1 follows from 0.62 > 0.6. The sum stays under 1 because t2 and low also hold shares
    // of the softmax.
    QVERIFY(p0 > p1 && p0 + p1 < 1.0f);

    log.clear();
    // A top-K of 0 returns nothing, yet all four ranking lines are still logged.
    QVERIFY(runSearch(std::nullopt, 0).isEmpty());
    QCOMPARE(linesStartingWith(log.lines(), "🧮[DB] #").size(), 4);
}

void TestSearchWithDatabase::scopeLargerThanTheParameterLimit()
{
    // The scope is one path longer than one statement can bind; e.g. with a limit of 1000, the
    // paths run from /big/0.jpg to /big/1000.jpg.
    const int limit = sqliteParameterLimit();
    QVERIFY(limit > 0 && limit <= 1'000'000);
    QStringList scope;
    scope.reserve(limit + 1);
    for (int i = 0; i <= limit; ++i)
        scope << QStringLiteral("/big/%1.jpg").arg(i);
    storeRow(scope.first(), 0.7f);
    storeRow(scope.last(), 0.6f);
    // This row outside the scope has the highest similarity, so it being left out shows the scope
    // is applied across the whole list.
    storeRow("/outside/x.jpg", 0.9f);

    LogCapture log;
    const QList<SearchResult> results = runSearch(scope);
    QCOMPARE(fileNames(results), (QStringList{"0.jpg", QStringLiteral("%1.jpg").arg(limit)}));
    QCOMPARE(linesStartingWith(log.lines(), rowsLinePrefix),
             QStringList{rowsLinePrefix + QStringLiteral("2/%1").arg(limit + 1)});
    // No line may start with the fetch error prefix.
    QVERIFY(!log.containsPrefix("❌ fetch"));
}

void TestSearchWithDatabase::noQueryVectorWithoutEncoders()
{
    storeRow("/lib/a.jpg", 0.9f);
    // This engine never calls ensureModelsLoaded. The search must finish with an empty list after
    // the "not loaded" error, before any rows line or ranking header.
    SearchEngineSandbox noText(false);
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    LogCapture log;
    const auto results =
        awaitResult(engine.searchWithDatabase(QStringLiteral("cat"), std::nullopt, 20));
    QVERIFY(results && results->isEmpty());
    QVERIFY(log.contains("❌ Models not loaded"));
    QVERIFY(!log.containsPrefix(rowsLinePrefix));
    QVERIFY(!log.contains(header));
}

void TestSearchWithDatabase::searchReadsTheStoreItWasGiven()
{
    // A library of its own, while the shared store holds no image at all.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    EmbeddingStore own(folder.path());
    // The tag vectors the shared store holds already, so the engine's load encodes none.
    QList<std::pair<QString, std::vector<float>>> tagVectors;
    const QHash<QString, std::vector<float>> known = store().loadAllTagVectors();
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        tagVectors.append({it.key(), it.value()});
    own.storeTagVectors(tagVectors);
    const auto v = vectorWithSimilarity(m_query, 0.8f);
    own.upsert("/own/mine.jpg", std::nullopt, v, int(v.size()), 1.0);
    QCOMPARE(store().getImageCount(), 0);

    ChineseClipService engine(own);
    engine.setThumbnailSource(cacheThumbnailSource());
    // Models are loaded for this engine too; unlike the shared service, it has not loaded them
    // yet.
    QVERIFY(awaitDone(engine.ensureModelsLoaded(), 120000));
    LogCapture log;
    const auto results =
        awaitResult(engine.searchWithDatabase(QStringLiteral("cat"), std::nullopt, 20));
    QVERIFY(results);
    QCOMPARE(fileNames(*results), QStringList{"mine.jpg"});
    QCOMPARE(linesStartingWith(log.lines(), rowsLinePrefix),
             QStringList{rowsLinePrefix + "1 (全库)"});
}

QTEST_MAIN(TestSearchWithDatabase)
#include "tst_searchwithdatabase.moc"

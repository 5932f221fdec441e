/*
 * Checks how ChineseClipService obtains vectors for tag names. At precompute it loads stored
 * vectors, encodes and stores the missing ones, and deletes rows for names outside the English
 * predefined table; tagVector then serves single names from memory, the store or the encoder, in
 * that order. Before each test, init leaves the shared EmbeddingStore holding exactly one vector
 * per distinct table name. Each test then removes or adds rows, builds an engine with
 * loadedEngine, and checks the captured console lines together with the store's and cache's
 * contents.
 */
#include "EngineThumbnails.h"
#include "common/LogCapture.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "store/EmbeddingStore.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestEngineTagVectors : public QObject {
    Q_OBJECT

private:
    // Data and cache folders are pointed here in initTestCase, so the shared store's database
    // lives in this temporary directory and disappears with it.
    QTemporaryDir m_home;
    std::unique_ptr<SearchEngineSandbox> m_sandbox;
    // A fixed seed of 5 makes the random vectors identical from run to run, so a failure can be
    // reproduced.
    std::mt19937 m_rng{5};

    // This is the same store that loadedEngine's engines are given; the last test uses a separate
    // one to show that this matters.
    EmbeddingStore& store() { return EmbeddingStore::shared(); }

    // Every English predefined tag stored with a vector of its own, and nothing else.
    void storeWholeTable()
    {
        // This removes rows left by earlier tests (for example "StoredOnly" or "freshtag") and any
        // other non-table names, so each test starts from the table alone.
        store().cleanupObsoleteTagVectors(distinct(englishPredefinedTags()));
        QList<std::pair<QString, std::vector<float>>> rows;
        // Only names without a row get a new vector, so vectors already stored keep their values
        // across tests.
        for (const QString& tag : distinct(englishPredefinedTags()))
            if (!store().loadTagVector(tag))
                rows.append({tag, randomUnitVector(m_rng)});
        // All new rows are written in a single call, after the loop has collected them.
        store().storeTagVectors(rows);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // This must run before the sandbox and before the store is first used, so that both see
        // the temporary folders.
        useDataAndCacheIn(m_home);
        m_sandbox = std::make_unique<SearchEngineSandbox>();
    }
    // Runs before every test, restoring the full table whatever the previous test deleted or
    // added.
    void init() { storeWholeTable(); }

    void precomputeLoadsStoredVectors();
    void precomputeEncodesMissingNamesAndStoresThem();
    void precomputeRemovesOtherTagsRows();
    void precomputeLeavesTheEventLoopRunning();
    void tagVectorFromMemoryStoreAndEncoder();
    void tagVectorWithoutTextEncoder();
    void tagVectorsLiveInTheStoreTheEngineWasGiven();
};

// With every name already stored, precompute must load them all and encode none; distinct() is
// needed because the table repeats some names.
void TestEngineTagVectors::precomputeLoadsStoredVectors()
{
    const int tableSize = int(distinct(englishPredefinedTags()).size());
    LogCapture log;
    auto engine = loadedEngine();
    QVERIFY(engine);
    QVERIFY(engine->predefinedTagsPrecomputed());
    QVERIFY(log.contains(QStringLiteral("📥 从数据库加载了 %1 个预存标签向量").arg(tableSize)));
    // A line starting with the disk emoji would mean a name was encoded and stored; there must be
    // none.
    QVERIFY(!log.containsPrefix("💾"));
    QVERIFY(log.contains(
        QStringLiteral("📊 已缓存 %1 个预定义标签向量 (从数据库: %1, 新计算: 0)").arg(tableSize)));
    // The cached vector must be the stored one, not a fresh encoding.
    QCOMPARE(engine->tagVectorCache().value("Beach"), store().loadTagVector("Beach").value());

    // Once done, a second call prints nothing and changes nothing.
    log.clear();
    // A second precompute on the same engine must finish without logging and leave the cache size
    // unchanged.
    QVERIFY(awaitDone(engine->precomputePredefinedTagVectors()));
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(engine->tagVectorCache().size(), tableSize);
}

void TestEngineTagVectors::precomputeEncodesMissingNamesAndStoresThem()
{
    // "Meeting" appears twice in the table: it is encoded once.
    const QStringList missing = {"Meeting", "Guinea Pig", "Yo-yo"};
    // Deleting exactly these three rows leaves the rest of the table stored.
    QSet<QString> keep = distinct(englishPredefinedTags());
    for (const QString& tag : missing)
        keep.remove(tag);
    store().cleanupObsoleteTagVectors(keep);

    LogCapture log;
    auto engine = loadedEngine();
    QVERIFY(engine);
    QStringList encoded;
    for (const QString& tag : missing)
        encoded << QStringLiteral("💾 新计算并存储标签向量: '") + tag + QLatin1Char('\'');
    // There is exactly one line per missing name, in this order, and "Meeting" appears once even
    // though the table lists it twice.
    QCOMPARE(linesStartingWith(log.lines(), "💾"), encoded);
    // For example, with N distinct names the line reads N cached, N-3 from the database and 3
    // newly computed.
    QVERIFY(
        log.containsPrefix(QStringLiteral("📊 已缓存 %1 个预定义标签向量 (从数据库: %2, 新计算: 3)")
                               .arg(keep.size() + 3)
                               .arg(keep.size())));

    // Stored, so the next engine loads them instead of encoding them.
    for (const QString& tag : missing) {
        const auto stored = store().loadTagVector(tag);
        QVERIFY2(stored, qPrintable(tag));
        QCOMPARE(*stored, engine->tagVectorCache().value(tag));
    }
    log.clear();
    // A second engine must find all three rows and encode nothing.
    auto next = loadedEngine();
    QVERIFY(next);
    QVERIFY(!log.containsPrefix("💾"));
}

// Rows for names outside the table (Chinese names or a user's library tag) must each be deleted
// with a log line at precompute and left out of the cache.
void TestEngineTagVectors::precomputeRemovesOtherTagsRows()
{
    // The other language's names and a library tag stored by an earlier recommendation.
    store().storeTagVectors({{"猫", randomUnitVector(m_rng)},
                             {"海滩", randomUnitVector(m_rng)},
                             {"MyTrip", randomUnitVector(m_rng)}});
    LogCapture log;
    auto engine = loadedEngine();
    QVERIFY(engine);
    for (const QString tag : {"猫", "海滩", "MyTrip"}) {
        QVERIFY(log.contains(QStringLiteral("🗑️ 删除过时标签向量: '") + tag +
                             QLatin1Char('\'')));
        QVERIFY(!store().loadTagVector(tag));
        QVERIFY(!engine->tagVectorCache().contains(tag));
    }
    // After cleanup the store holds exactly the table again.
    QCOMPARE(store().tagVectorCount(), int(distinct(englishPredefinedTags()).size()));
}

// The first start encodes about a thousand names; the window must keep handling events
// between them rather than freeze until all are done.
void TestEngineTagVectors::precomputeLeavesTheEventLoopRunning()
{
    // Up to 60 names are erased from the keep set, and removed counts how many, so that many must
    // be encoded while the engine loads.
    QSet<QString> keep = distinct(englishPredefinedTags());
    int removed = 0;
    for (auto it = keep.begin(); it != keep.end() && removed < 60; ++removed)
        it = keep.erase(it);
    store().cleanupObsoleteTagVectors(keep);

    int ticks = 0;
    QTimer ticker;
    // A zero-interval timer fires whenever the event loop gets control, so ticks measures how
    // often loadedEngine let events through.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start();
    auto engine = loadedEngine();
    ticker.stop();
    QVERIFY(engine);
    // There must be at least one tick per encoding, showing that control returned to the loop
    // between encodings.
    QVERIFY2(ticks >= removed,
             qPrintable(QStringLiteral("%1 ticks for %2 encodings").arg(ticks).arg(removed)));
    QCOMPARE(store().tagVectorCount(), int(distinct(englishPredefinedTags()).size()));
}

// Walks tagVector through its three sources: memory, the store, and the encoder. The outer
// optional holds the awaited answer and the inner one the vector, if any.
void TestEngineTagVectors::tagVectorFromMemoryStoreAndEncoder()
{
    auto engine = loadedEngine();
    QVERIFY(engine);

    // Cached: served from memory, without asking the store (its row is gone meanwhile).
    const std::vector<float> beach = engine->tagVectorCache().value("Beach");
    QSet<QString> keep = distinct(englishPredefinedTags());
    keep.remove("Beach");
    store().cleanupObsoleteTagVectors(keep);
    LogCapture log;
    // Beach's row has just been deleted, so returning the vector with no log line proves it came
    // from the cache.
    QCOMPARE(awaitResult(engine->tagVector("Beach")), std::optional(std::optional(beach)));
    QVERIFY(log.lines().isEmpty());

    // Stored: read once with its line, then served from memory.
    const std::vector<float> stored = randomUnitVector(m_rng);
    store().storeTagVector("StoredOnly", stored);
    QCOMPARE(awaitResult(engine->tagVector("StoredOnly")), std::optional(std::optional(stored)));
    // Two calls produce a single load line: the first reads the store and caches the vector, and
    // the second is served from memory.
    QCOMPARE(awaitResult(engine->tagVector("StoredOnly")), std::optional(std::optional(stored)));
    QCOMPARE(log.lines(), QStringList{"📥 从数据库加载标签向量: 'StoredOnly'"});

    // Neither: encoded, cached and stored.
    log.clear();
    // A name in neither place is encoded; the store, the cache and a direct extractTextFeatures
    // call must all agree with the result.
    const auto fresh = awaitResult(engine->tagVector("freshtag"));
    QVERIFY(fresh && *fresh);
    QVERIFY(log.contains("📝 新计算并存储标签向量: 'freshtag'"));
    QCOMPARE(store().loadTagVector("freshtag"), **fresh);
    QCOMPARE(awaitResult(engine->extractTextFeatures("freshtag")), *fresh);
    QCOMPARE(engine->tagVectorCache().value("freshtag"), **fresh);

    // The next precompute drops library tags outside the table again.
    auto next = loadedEngine();
    // The new engine's precompute deletes both non-table rows that this test created.
    QVERIFY(next);
    QVERIFY(!store().loadTagVector("freshtag"));
    QVERIFY(!store().loadTagVector("StoredOnly"));
}

void TestEngineTagVectors::tagVectorWithoutTextEncoder()
{
    // The engine here runs in a sandbox built with false, where ensureModelsLoaded completes but
    // modelsLoaded stays false.
    SearchEngineSandbox visionOnly(false);
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    QVERIFY(awaitDone(engine.ensureModelsLoaded()));
    QVERIFY(!engine.modelsLoaded());

    const std::vector<float> stored = randomUnitVector(m_rng);
    store().storeTagVector("StoredOnly", stored);
    // A stored vector is still returned without a text encoder.
    QCOMPARE(awaitResult(engine.tagVector("StoredOnly")), std::optional(std::optional(stored)));

    LogCapture log;
    const auto none = awaitResult(engine.tagVector("neverseen"));
    // An unknown name yields an answer with no vector and an error line, and nothing is cached or
    // stored for it.
    QVERIFY(none && !*none);
    QVERIFY(log.contains("❌ Models not loaded"));
    QVERIFY(!engine.tagVectorCache().contains("neverseen"));
    QVERIFY(!store().loadTagVector("neverseen"));
}

// The engine must read and write tag vectors only in the store passed to its constructor, not in
// the shared one.
void TestEngineTagVectors::tagVectorsLiveInTheStoreTheEngineWasGiven()
{
    // A store of its own with other vectors for the whole table than the shared one holds.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    EmbeddingStore own(folder.path());
    QList<std::pair<QString, std::vector<float>>> rows;
    for (const QString& tag : distinct(englishPredefinedTags()))
        rows.append({tag, randomUnitVector(m_rng)});
    own.storeTagVectors(rows);
    const std::vector<float> ownBeach = own.loadTagVector("Beach").value();
    // The random vectors make the two stores differ, so the comparison below shows which store was
    // read.
    QVERIFY(store().loadTagVector("Beach") != ownBeach);

    ChineseClipService engine(own);
    engine.setThumbnailSource(cacheThumbnailSource());
    QVERIFY(awaitDone(engine.ensureModelsLoaded(), 120000));
    QVERIFY(engine.predefinedTagsPrecomputed());
    QCOMPARE(engine.tagVectorCache().value("Beach"), ownBeach);

    const auto fresh = awaitResult(engine.tagVector("ownfreshtag"));
    QVERIFY(fresh && *fresh);
    QCOMPARE(own.loadTagVector("ownfreshtag"), **fresh);
    // The freshly encoded vector lands in the engine's own store only.
    QVERIFY(!store().loadTagVector("ownfreshtag"));
}

QTEST_MAIN(TestEngineTagVectors)
#include "tst_enginetagvectors.moc"

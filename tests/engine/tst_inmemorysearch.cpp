/*
 * Checks the in-memory side of ChineseClipService: query expansion, batch feature extraction into
 * its imageFeatures cache, and search ranking over that cache. Each test compares both the
 * returned values and the console lines captured by LogCapture. initTestCase writes six
 * single-colour pictures into a temporary folder. Each test builds its own engine with
 * loadedEngine, so the cache starts empty and holds only what that test extracts.
 */
#include "EngineThumbnails.h"
#include "common/LogCapture.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/RankingLog.h"
#include "engine/SearchRanking.h"
#include "store/EmbeddingStore.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

class TestInMemorySearch : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_photos;
    std::unique_ptr<SearchEngineSandbox> m_sandbox;

    // Builds local URLs for files in the photo folder, including names never written, such as
    // "missing.png".
    QUrl photo(const QString& name) const { return QUrl::fromLocalFile(m_photos.filePath(name)); }

private slots:
    void initTestCase();
    void expandQueryKeepsTheText_data();
    void expandQueryKeepsTheText();
    void batchFillsTheCache();
    void searchRanksTheCache();
    void searchOverAnEmptyCache();
};

void TestInMemorySearch::initTestCase()
{
    QVERIFY(m_home.isValid() && m_photos.isValid());
    useDataAndCacheIn(m_home);
    // The engines are given the shared store: it opens here, so that its start-up lines
    // come before any test captures the console.
    EmbeddingStore::shared().waitForStartCheckForTesting();
    m_sandbox = std::make_unique<SearchEngineSandbox>();
    // Six different colours give six different feature vectors, which the search log checks report
    // on.
    const QList<std::pair<QString, QColor>> pictures = {{"red.png", Qt::red},
                                                        {"blue.png", Qt::blue},
                                                        {"green.png", Qt::green},
                                                        {"grey.png", Qt::gray},
                                                        {"dark.png", QColor(20, 30, 40)},
                                                        {"warm.png", QColor(250, 180, 90)}};
    for (const auto& [name, colour] : pictures)
        QVERIFY(writePicture(m_photos.filePath(name), colour));
}

void TestInMemorySearch::expandQueryKeepsTheText_data()
{
    QTest::addColumn<QString>("query");
    // Even the empty query is returned unchanged and logged.
    QTest::newRow("empty") << "";
    QTest::newRow("words") << "red car";
    QTest::newRow("chinese") << "海边的猫";
}

void TestInMemorySearch::expandQueryKeepsTheText()
{
    QFETCH(QString, query);
    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    LogCapture log;
    // Expansion returns its input as is, and logs one line saying so.
    QCOMPARE(engine.expandQuery(query), query);
    QCOMPARE(log.lines(), QStringList{"📝 查询扩展：'" + query + "' -> 保持原样（测试中）"});
}

void TestInMemorySearch::batchFillsTheCache()
{
    auto engine = loadedEngine();
    QVERIFY(engine);
    LogCapture log;
    // The batch has a file that does not exist and lists red.png twice, to show how failures and
    // duplicates are counted.
    QVERIFY(awaitDone(engine->extractFeaturesInBatch(
        {photo("red.png"), photo("missing.png"), photo("blue.png"), photo("red.png")})));
    const QStringList lines = log.lines();
    // The opening count is the input length, 4, including the duplicate and the missing file.
    QCOMPARE(lines.first(), QStringLiteral("🔄 开始为 4 张图片提取特征..."));
    // There is one processed line per successful entry, so red.png appears twice.
    QCOMPARE(linesStartingWith(lines, "✅ 已处理: "),
             (QStringList{"✅ 已处理: red.png", "✅ 已处理: blue.png", "✅ 已处理: red.png"}));
    QCOMPARE(linesStartingWith(lines, "❌ 处理失败: "), QStringList{"❌ 处理失败: missing.png"});
    // The closing count is the cache size: two successful files, because the second red.png
    // replaces the first entry under the same URL.
    QCOMPARE(lines.last(), QStringLiteral("🎯 Feature extraction completed for 2 images"));

    QCOMPARE(engine->imageFeatures().size(), 2);
    const ImageFeature red = engine->imageFeatures().value(photo("red.png"));
    QCOMPARE(red.features.size(), fixtureEmbeddingSize);
    // Cached features are normalised, with a norm within 1e-5 of 1.
    QVERIFY(std::abs(red.l2Norm - 1.0f) < 1e-5f);

    // A batch whose files all fail changes nothing and reports the whole cache.
    log.clear();
    QVERIFY(awaitDone(engine->extractFeaturesInBatch({photo("nothing.png")})));
    QCOMPARE(log.lines().last(), QStringLiteral("🎯 Feature extraction completed for 2 images"));
}

void TestInMemorySearch::searchRanksTheCache()
{
    auto engine = loadedEngine();
    QVERIFY(engine);
    QList<QUrl> all;
    for (const QString name :
         {"red.png", "blue.png", "green.png", "grey.png", "dark.png", "warm.png"})
        all << photo(name);
    // All six pictures are cached before searching.
    QVERIFY(awaitDone(engine->extractFeaturesInBatch(all)));
    const auto query = awaitResult(engine->extractTextFeatures("red"));
    QVERIFY(query && *query);

    // The expected ranking, from the cosines of the cached features.
    std::vector<std::pair<float, QString>> expected;
    // Rebuilds the expected order from the cache: the cosine of each image with the query's text
    // vector.
    for (auto it = engine->imageFeatures().cbegin(); it != engine->imageFeatures().cend(); ++it)
        expected.push_back({ChineseClipService::cosineSimilarity(it.value().features, **query),
                            it.key().fileName()});
    // Sorts by descending similarity; stable_sort keeps ties in hash iteration order.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList expectedNames;
    // Names that reach SearchRanking::similarityThreshold are kept, capped at 3 to match the
    // search limit below.
    for (const auto& [similarity, name] : expected)
        if (similarity >= SearchRanking::similarityThreshold && expectedNames.size() < 3)
            expectedNames << name;

    LogCapture log;
    const auto results = awaitResult(engine->search("red", 3));
    QVERIFY(results);
    QStringList names;
    for (const SearchResult& r : *results) {
        names << r.url.fileName();
        // Every returned result carries a probability.
        QVERIFY(r.probability.has_value());
    }
    QCOMPARE(names, expectedNames);

    const QStringList lines = log.lines();
    QCOMPARE(lines.mid(0, 3),
             (QStringList{"🔍 开始搜索: 'red'", "📝 查询扩展：'red' -> 保持原样（测试中）",
                          "📝 扩展查询: 'red'"}));
    // The value 16 is the length of the text vectors that the fixture model produces.
    QVERIFY(lines.contains("✅ 文本特征提取成功，特征向量长度: 16"));
    QVERIFY(lines.contains("🗃️ 当前缓存的图片特征数量: 6"));
    QVERIFY(lines.contains("✅ 图片特征各不相同"));
    QCOMPARE(linesStartingWith(lines, "📏 特征差异统计: 最大差异=").size(), 1);
    QCOMPARE(linesStartingWith(lines, "📊 图片").size(), 5);
    const QStringList ranking = linesStartingWith(lines, "🧮 #");
    // One ranking line is written per cached image (6), before the threshold and limit are
    // applied.
    QCOMPARE(ranking.size(), 6);
    QVERIFY(ranking.first().endsWith(" -> " + expected.front().second));
    QVERIFY(lines.contains("🎯 搜索完成，共找到 6 张图片"));
    // The pass count covers all six images, not only the top 3, because the filter line reports
    // counts before the limit.
    int passing = 0;
    for (const auto& e : expected)
        passing += e.first >= SearchRanking::similarityThreshold ? 1 : 0;
    // The 15% in this line is the percentage text that the threshold prints as.
    QVERIFY(lines.contains(
        QStringLiteral("📊 过滤前结果数: 6, 过滤后结果数: %1 (阈值: 15%)").arg(passing)));
    // One trophy line is written per returned result.
    QCOMPARE(linesStartingWith(lines, "🏆 #").size(), results->size());
    if (!results->isEmpty()) {
        const SearchResult& best = results->first();
        // The best result's line shows similarity to 4 decimals, its percentage, and probability
        // to 3 decimals.
        QVERIFY(lines.contains(QStringLiteral("🏆 #1: %1 - %2 (%3%) p=%4")
                                   .arg(best.url.fileName(), orv::fixedText(best.similarity, 4),
                                        SearchRanking::percentText(best.similarity),
                                        orv::fixedText(*best.probability, 3))));
    }
}

void TestInMemorySearch::searchOverAnEmptyCache()
{
    // A fresh engine with nothing extracted searches an empty cache.
    auto engine = loadedEngine();
    QVERIFY(engine);
    LogCapture log;
    const auto results = awaitResult(engine->search("red", 5));
    QVERIFY(results && results->isEmpty());
    const QStringList lines = log.lines();
    QVERIFY(lines.contains("🗃️ 当前缓存的图片特征数量: 0"));
    // The feature-difference statistics are skipped when there are no images.
    QVERIFY(!log.containsPrefix("📏 特征差异统计"));
    QVERIFY(linesStartingWith(lines, "🧮 #").isEmpty());
    QVERIFY(lines.contains("📊 过滤前结果数: 0, 过滤后结果数: 0 (阈值: 15%)"));
    // The last line reports the empty top list.
    QCOMPARE(lines.last(), QStringLiteral("📈 前0个结果: []"));
}

QTEST_MAIN(TestInMemorySearch)
#include "tst_inmemorysearch.moc"

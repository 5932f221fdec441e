/*
 * Tests ChineseClipService::recommendTags on one generated photo. Candidates are the user's tags
 * plus the English predefined table, minus the photo's existing tags; each is scored against the
 * photo's embedding, the list is cut to a limit, and every step is logged. initTestCase stores
 * random unit vectors for the table, builds an engine, and takes the photo's embedding. It then
 * gives three names that embedding and builds a second engine, so those three tie for the best
 * score.
 */
#include "EngineThumbnails.h"
#include "common/LogCapture.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "store/EmbeddingStore.h"

#include <QTemporaryDir>
#include <QtTest>

class TestTagRecommendation : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_photos;
    std::unique_ptr<SearchEngineSandbox> m_sandbox;
    std::unique_ptr<ChineseClipService> m_engine;
    QUrl m_photo;
    std::vector<float> m_photoVector;

    // Defaults to m_engine and m_photo. A call that does not finish only warns and yields an empty
    // list.
    QList<TagRecommendation> recommend(const QStringList& userTags, const QStringList& existingTags,
                                       int limit, ChineseClipService* engine = nullptr,
                                       const QUrl& photo = {})
    {
        ChineseClipService* e = engine ? engine : m_engine.get();
        const auto result = awaitResult(
            e->recommendTags(photo.isEmpty() ? m_photo : photo, userTags, existingTags, limit));
        if (!result)
            qWarning("recommendation did not finish");
        return result.value_or(QList<TagRecommendation>{});
    }

private slots:
    void initTestCase();
    void orderCountsAndExclusions();
    void limitZeroStillScoresEveryTag();
    void photoWithEveryTagGetsNothing();
    void failures();
};

void TestTagRecommendation::initTestCase()
{
    QVERIFY(m_home.isValid() && m_photos.isValid());
    useDataAndCacheIn(m_home);
    m_sandbox = std::make_unique<SearchEngineSandbox>();

    const QString path = m_photos.filePath("beach.png");
    QVERIFY(writePicture(path, QColor(30, 120, 200)));
    m_photo = QUrl::fromLocalFile(path);

    // The table's vectors are stored up front, so loading an engine encodes nothing.
    std::mt19937 rng(3);
    QList<std::pair<QString, std::vector<float>>> rows;
    for (const QString& tag : distinct(englishPredefinedTags()))
        rows.append({tag, randomUnitVector(rng)});
    EmbeddingStore::shared().storeTagVectors(rows);

    m_engine = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
    m_engine->setThumbnailSource(cacheThumbnailSource());
    QVERIFY(awaitDone(m_engine->ensureModelsLoaded(), 120000) && m_engine->modelsLoaded());
    const auto image = awaitResult(m_engine->loadImageForFeatures(m_photo));
    QVERIFY(image && *image);
    const auto vector = awaitResult(m_engine->extractImageFeatures(**image, "beach.png"));
    QVERIFY(vector && *vector);
    m_photoVector = **vector;

    // Three names get the photo's own embedding, so they tie for the best score: two from
    // the table (the store hands them out after this engine's precompute) and one library
    // tag.
    rows.clear();
    for (const QString tag : {"Dog", "Zebra", "aardvark"})
        rows.append({tag, m_photoVector});
    EmbeddingStore::shared().storeTagVectors(rows);
    // The engine is rebuilt, and loads again, once the tie vectors are in the store.
    m_engine = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
    m_engine->setThumbnailSource(cacheThumbnailSource());
    QVERIFY(awaitDone(m_engine->ensureModelsLoaded(), 120000) && m_engine->modelsLoaded());
    // "aardvark" is written again after the load, so the store holds it when
    // orderCountsAndExclusions passes it as a user tag.
    EmbeddingStore::shared().storeTagVectors({{"aardvark", m_photoVector}});
}

void TestTagRecommendation::orderCountsAndExclusions()
{
    // "aardvark" is a library tag whose vector the store still holds from the set-up.
    const QStringList userTags = {"aardvark", "aardvark", "Beach", "beach"};
    const QStringList existing = {"apple", "beach"};
    LogCapture log;
    // Duplicates and case variants among the user tags check that candidates are distinct by exact
    // spelling.
    const QList<TagRecommendation> got = recommend(userTags, existing, 3);

    // Equal scores keep candidate order: capitals before lower case.
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].tag, QStringLiteral("Dog"));
    QCOMPARE(got[1].tag, QStringLiteral("Zebra"));
    QCOMPARE(got[2].tag, QStringLiteral("aardvark"));
    QCOMPARE(got[0].similarity, ChineseClipService::cosineSimilarity(m_photoVector, m_photoVector));
    QCOMPARE(got[2].similarity, got[0].similarity);

    const int table = int(distinct(englishPredefinedTags()).size());
    const QStringList lines = log.lines();
    QCOMPARE(lines.first(), QStringLiteral("🏷️ 开始为照片推荐标签: beach.png"));
    QVERIFY(lines.contains("📊 用户标签数量: 4"));
    QVERIFY(
        lines.contains(QStringLiteral("📊 预定义标签数量: %1").arg(englishPredefinedTags().size())));
    // The count is the table plus 2: the duplicates collapse and "Beach" is already in the table,
    // so only "aardvark" and "beach" are new.
    QVERIFY(lines.contains(QStringLiteral("📊 总候选标签数量: %1").arg(table + 2)));
    QVERIFY(lines.contains("🏷️ 照片已有标签: [\"apple\", \"beach\"]"));
    // Removing the existing "beach" drops one candidate. "apple" matches nothing, because only
    // "Apple" is a candidate.
    QVERIFY(lines.contains(QStringLiteral("📊 可用标签数量: %1").arg(table + 1)));
    // The log reports the embedding length, which is 16 here.
    QVERIFY(lines.contains("✅ 照片特征提取成功，特征维度: 16"));

    // "beach" is on the photo, so only "Beach" is scored; "apple" removes nothing.
    const QStringList scored = linesStartingWith(lines, "🔍 标签 '");
    QCOMPARE(scored.size(), table + 1);
    QVERIFY(!linesStartingWith(lines, "🔍 标签 'beach'").size());
    QCOMPARE(linesStartingWith(lines, "🔍 标签 'Beach'").size(), 1);
    QCOMPARE(linesStartingWith(lines, "🔍 标签 'Apple'").size(), 1);
    // Scored in candidate order.
    QVERIFY(scored.first().startsWith("🔍 标签 'ATV'"));
    QVERIFY(scored.last().startsWith("🔍 标签 'aardvark'"));

    // The three final lines share one value, printed through orv::floatText, because the three
    // tags tie.
    const QString sim = orv::floatText(got[0].similarity);
    QCOMPARE(lines.mid(lines.indexOf("🎯 标签推荐完成，推荐标签数量: 3")),
             (QStringList{"🎯 标签推荐完成，推荐标签数量: 3", "  1. 'Dog' - 相似度: " + sim,
                          "  2. 'Zebra' - 相似度: " + sim, "  3. 'aardvark' - 相似度: " + sim}));
}

void TestTagRecommendation::limitZeroStillScoresEveryTag()
{
    LogCapture log;
    // A limit of 0 returns nothing, yet every table tag is still scored and the completion line
    // reports 0.
    QVERIFY(recommend({}, {}, 0).isEmpty());
    QCOMPARE(linesStartingWith(log.lines(), "🔍 标签 '").size(),
             int(distinct(englishPredefinedTags()).size()));
    QVERIFY(log.contains("🎯 标签推荐完成，推荐标签数量: 0"));
}

void TestTagRecommendation::photoWithEveryTagGetsNothing()
{
    QStringList everything = englishPredefinedTags();
    everything << "mine";
    LogCapture log;
    // The existing tags cover every table tag and the only user tag, so no tag is available. The
    // embedding is still extracted and logged, no tag is scored, and the completion line comes
    // last.
    QVERIFY(recommend({"mine"}, everything, 5).isEmpty());
    QVERIFY(log.contains("📊 可用标签数量: 0"));
    QVERIFY(log.contains("✅ 照片特征提取成功，特征维度: 16"));
    QVERIFY(linesStartingWith(log.lines(), "🔍 标签 '").isEmpty());
    QCOMPARE(log.lines().last(), QStringLiteral("🎯 标签推荐完成，推荐标签数量: 0"));
}

void TestTagRecommendation::failures()
{
    {
        // A photo path with no file behind it: no embedding, so the run ends on the failure line
        // without scoring.
        LogCapture log;
        QVERIFY(recommend({}, {}, 5, nullptr, QUrl::fromLocalFile(m_photos.filePath("gone.png")))
                    .isEmpty());
        QCOMPARE(log.lines().last(), QStringLiteral("❌ 无法提取照片特征"));
        QVERIFY(linesStartingWith(log.lines(), "🔍 标签 '").isEmpty());
    }
    {
        // Encoders that cannot load: no photo embedding.
        ResourceSandbox empty;
        ChineseClipService engine(EmbeddingStore::shared());
        engine.setThumbnailSource(cacheThumbnailSource());
        LogCapture log;
        QVERIFY(recommend({}, {}, 5, &engine).isEmpty());
        QCOMPARE(log.lines().last(), QStringLiteral("❌ 无法提取照片特征"));
    }
}

QTEST_MAIN(TestTagRecommendation)
#include "tst_tagrecommendation.moc"

// The searches of ChineseClipService: the store-backed search the main window runs, the
// in-memory search over `imageFeatures`, the batch extraction that fills it, and the query
// expansion hook.

#include "engine/ChineseClipService.h"
#include "engine/EngineAsync.h"
#include "engine/RankingLog.h"
#include "engine/SearchRanking.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FinishOnce.h"
#include "store/EmbeddingStore.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// The last path component, as QUrl::fileName() gives it for a local file's URL. A plain
// loop: this runs once per stored vector for the ranking lines.
QStringView fileNameOf(QStringView path)
{
    qsizetype start = path.size();
    while (start > 0 && path[start - 1] != u'/')
        --start;
    return path.mid(start);
}

// Ranks the scored candidates and prints the header and every candidate's ranking line in
// one write.
void rankAndLogAll(SearchRanking::Workspace& ranking, QStringView prefix,
                   const SearchRanking::NameOf& nameOf)
{
    ranking.rank();
    SearchRanking::logRanking(ranking, prefix, nameOf);
}

} // namespace

// The buffers of one search, reused by the next (see SearchRanking::Workspace).
struct SearchBuffers {
    SearchRanking::Workspace ranking;
    std::vector<SearchRanking::VectorView> views;
    std::vector<std::uint32_t> placeOf; // view -> place in the search's path list
};

// An engine's search buffers: one set per search in flight, one kept for the next search.
// Shared with the searches on the workers, so it outlives the engine while they run.
class SearchBufferPool {
public:
    std::unique_ptr<SearchBuffers> take()
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare)
            return std::make_unique<SearchBuffers>();
        return std::move(m_spare);
    }
    void giveBack(std::unique_ptr<SearchBuffers> buffers)
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare)
            m_spare = std::move(buffers);
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<SearchBuffers> m_spare;
};

namespace {

// Search buffers taken from a pool for as long as this lives.
class BorrowedBuffers {
public:
    explicit BorrowedBuffers(std::shared_ptr<SearchBufferPool> pool)
        : m_pool(std::move(pool)), m_buffers(m_pool->take())
    {
    }
    ~BorrowedBuffers() { m_pool->giveBack(std::move(m_buffers)); }
    BorrowedBuffers(const BorrowedBuffers&) = delete;
    BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
    SearchBuffers* operator->() const { return m_buffers.get(); }

private:
    std::shared_ptr<SearchBufferPool> m_pool;
    std::unique_ptr<SearchBuffers> m_buffers;
};

// The few stored vectors a database search re-checks against live embeddings.
struct DbCandidates {
    std::vector<QString> paths; // in the store's row order
    std::vector<float> similarities;
};

struct DbStage {
    DbCandidates candidates;
    // Set when the ranking is done; otherwise the search re-checks the few candidates and
    // ranks them itself.
    std::optional<QList<SearchResult>> results;
};

// Ranks the scored candidates, logs them all and returns the first `topK` that pass the
// threshold. `pathOf` gives a candidate's stored path.
QList<SearchResult> rankAndLog(SearchRanking::Workspace& ranking,
                               const std::function<QStringView(std::size_t)>& pathOf, int topK)
{
    rankAndLogAll(ranking, u"🧮[DB] #",
                  [&](std::size_t candidate, QString&) { return fileNameOf(pathOf(candidate)); });
    QList<SearchResult> results;
    for (const SearchRanking::Ranked& r : ranking.firstPassing(topK))
        results.append(
            {QUrl::fromLocalFile(pathOf(r.candidate).toString()), r.similarity, r.probability});
    return results;
}

QList<SearchResult> rankAndLog(const DbCandidates& candidates, float logitScale, int topK)
{
    SearchRanking::Workspace ranking;
    ranking.assign(candidates.similarities, logitScale);
    return rankAndLog(
        ranking, [&](std::size_t candidate) { return QStringView(candidates.paths[candidate]); },
        topK);
}

// Reads the scope's rows (or all rows) and scores them; ranks them too when there are too
// many candidates for the live re-check. Runs on a worker.
DbStage readAndScore(EmbeddingStore& store, const std::vector<float>& query,
                     const std::optional<QStringList>& scope, float logitScale, int topK,
                     const std::shared_ptr<SearchBufferPool>& pool)
{
    using namespace SearchRanking;
    BorrowedBuffers buffers(pool);
    Workspace& ranking = buffers->ranking;
    std::vector<VectorView>& views = buffers->views;
    std::vector<std::uint32_t>& placeOf = buffers->placeOf;
    views.clear();
    placeOf.clear();
    // No candidates until the read gives some: a store that answers with no block (damage
    // it could not recover) must not leave the previous search's ranking in place.
    ranking.assign({}, logitScale);
    // The paths by place: the scope's rows, or the store's own list, which stays valid
    // after its queue is left.
    QStringList paths;
    if (scope) {
        // An empty scope (an empty folder, a tag without files) has no candidates; it
        // must not widen to the whole library.
        const QList<StoredVector> rows = store.fetch(*scope);
        orv::logLine(
            QStringLiteral("🗃️ 从DB取出向量: %1/%2").arg(rows.size()).arg(scope->size()));
        paths.reserve(rows.size());
        for (const StoredVector& row : rows) {
            placeOf.push_back(static_cast<std::uint32_t>(views.size()));
            views.push_back({row.vector.data(), row.vector.size()});
            paths.push_back(row.path);
        }
        ranking.score(views, query, LengthMismatch::LeaveOut, logitScale);
    } else {
        // The store keeps the whole library decoded in memory; it is scored in place,
        // while writes wait.
        store.readAllVectors([&](const VectorBlock& block) {
            views.reserve(block.rowCount());
            placeOf.reserve(block.rowCount());
            block.forEachPlacedRow([&](std::size_t place, std::span<const float> vector) {
                placeOf.push_back(static_cast<std::uint32_t>(place));
                views.push_back({vector.data(), vector.size()});
            });
            ranking.score(views, query, LengthMismatch::LeaveOut, logitScale);
            paths = block.pathsByPlace();
        });
        orv::logLine(QStringLiteral("🗃️ 从DB取出向量: %1 (全库)").arg(views.size()));
    }
    auto pathOf = [&](std::size_t candidate) {
        return QStringView(paths.at(qsizetype(placeOf[ranking.rowOf(candidate)])));
    };
    DbStage stage;
    if (ranking.candidateCount() > recheckBound) {
        stage.results = rankAndLog(ranking, pathOf, topK);
        return stage;
    }
    for (std::size_t c = 0; c < ranking.candidateCount(); ++c) {
        stage.candidates.paths.push_back(pathOf(c).toString());
        stage.candidates.similarities.push_back(ranking.similarities()[c]);
    }
    return stage;
}

QString diffText(float db, float live)
{
    return QStringLiteral(": DB=%1 live=%2 Δ=%3")
        .arg(orv::fixedText(db, 4), orv::fixedText(live, 4), orv::fixedText(live - db, 4));
}

QString summaryText(const SearchResult& r)
{
    return orv::fixedText(r.similarity, 4) + QStringLiteral("/p=") +
           orv::fixedText(r.probability.value_or(0.0f), 3);
}

// Diagnostics of the cached image features before an in-memory search.
void logCacheDiagnostics(const QList<std::pair<QUrl, ImageFeature>>& entries)
{
    if (entries.size() < 2)
        return;
    const std::vector<float>& first = entries.front().second.features;
    bool allSame = true;
    for (const auto& [url, feature] : entries) {
        const std::vector<float>& v = feature.features;
        if (v.size() != first.size()) {
            allSame = false;
            break;
        }
        for (std::size_t i = 0; i < v.size() && allSame; ++i)
            allSame = std::abs(v[i] - first[i]) < 0.0001f;
        if (!allSame)
            break;
    }
    orv::logLine(allSame
                     ? QStringLiteral(
                           "⚠️ 警告：所有图片特征都相同！这是问题的根源！")
                     : QStringLiteral("✅ 图片特征各不相同"));

    float largest = 0.0f;
    float sum = 0.0f;
    std::size_t compared = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        for (qsizetype j = i + 1; j < entries.size(); ++j) {
            const std::vector<float>& a = entries[i].second.features;
            const std::vector<float>& b = entries[j].second.features;
            const std::size_t n = std::min(a.size(), b.size());
            for (std::size_t k = 0; k < n; ++k) {
                const float d = std::abs(a[k] - b[k]);
                sum += d;
                largest = std::max(largest, d);
            }
            compared += n;
        }
    }
    const float mean = compared == 0 ? 0.0f : sum / static_cast<float>(compared);
    orv::logLine(QStringLiteral("📏 特征差异统计: 最大差异=") + orv::floatText(largest) +
                 QStringLiteral(", 平均差异=") + orv::floatText(mean));

    for (qsizetype i = 0; i < std::min<qsizetype>(5, entries.size()); ++i) {
        const auto& [url, feature] = entries[i];
        QStringList head;
        for (std::size_t k = 0; k < std::min<std::size_t>(3, feature.features.size()); ++k)
            head << orv::floatText(feature.features[k]);
        orv::logLine(QStringLiteral("📊 图片%1 (%2): 前3个特征值=")
                         .arg(QString::number(i + 1), url.fileName()) +
                     orv::listText(head) + QStringLiteral(", L2范数=") +
                     orv::floatText(feature.l2Norm));
    }
}

// The in-memory ranking from the query vector on; runs on a worker over a snapshot.
QList<SearchResult> rankInMemory(const QList<std::pair<QUrl, ImageFeature>>& entries,
                                 const std::vector<float>& query, float logitScale, int topK,
                                 const std::shared_ptr<SearchBufferPool>& pool)
{
    using namespace SearchRanking;
    logCacheDiagnostics(entries);

    BorrowedBuffers buffers(pool);
    Workspace& ranking = buffers->ranking;
    std::vector<VectorView>& views = buffers->views;
    views.clear();
    for (const auto& entry : entries)
        views.push_back({entry.second.features.data(), entry.second.features.size()});
    // Every entry is a candidate, in entry order.
    ranking.score(views, query, LengthMismatch::ScoreZero, logitScale);
    rankAndLogAll(ranking, u"🧮 #", [&](std::size_t candidate, QString& storage) {
        storage = entries[static_cast<qsizetype>(candidate)].first.fileName();
        return QStringView(storage);
    });

    QList<SearchResult> results;
    for (const Ranked& r : ranking.firstPassing(topK))
        results.append(
            {entries[static_cast<qsizetype>(r.candidate)].first, r.similarity, r.probability});

    orv::logLine(QStringLiteral("🎯 搜索完成，共找到 %1 张图片").arg(entries.size()));
    orv::logLine(QStringLiteral("📊 过滤前结果数: %1, 过滤后结果数: %2 (阈值: 15%)")
                     .arg(ranking.candidateCount())
                     .arg(ranking.passingCount()));
    const qsizetype shown = std::min<qsizetype>(5, results.size());
    QStringList summaries;
    for (qsizetype i = 0; i < shown; ++i)
        summaries << summaryText(results[i]);
    orv::logLine(QStringLiteral("📈 前%1个结果: ").arg(shown) + orv::quotedListText(summaries));
    for (qsizetype i = 0; i < shown; ++i) {
        const SearchResult& r = results[i];
        orv::logLine(QStringLiteral("🏆 #%1: %2 - %3 (%4%) p=%5")
                         .arg(QString::number(i + 1), r.url.fileName(),
                              orv::fixedText(r.similarity, 4),
                              SearchRanking::percentText(r.similarity),
                              orv::fixedText(r.probability.value_or(0.0f), 3)));
    }
    return results;
}

} // namespace

std::shared_ptr<SearchBufferPool> ChineseClipService::searchBuffers()
{
    if (!m_searchBuffers)
        m_searchBuffers = std::make_shared<SearchBufferPool>();
    return m_searchBuffers;
}

QFuture<QList<SearchResult>>
ChineseClipService::searchWithDatabase(const QString& query,
                                       const std::optional<QStringList>& scope, int topK)
{
    orv::logLine(QStringLiteral("🔍 开始基于DB的搜索: '") + query + QLatin1Char('\''));
    const QFuture<std::optional<Embedding>> queryVector =
        orv::continueOn(ensureModelsLoaded(), this, [this, query] {
            return extractTextFeatures(query);
        }).unwrap();
    return orv::continueOn(
               queryVector, this,
               [this, scope, topK](const std::optional<Embedding>& q) {
                   if (!q)
                       return QtFuture::makeReadyFuture(QList<SearchResult>{});
                   return m_work.run(
                       orv::Qos::UserInitiated,
                       [&store = m_store, q = *q, scope, scale = logitScale(), topK,
                        pool = searchBuffers(), model = m_visionModel,
                        thumbnails = m_thumbnails](orv::OwnedWork::Stopping stopping) {
                           DbStage done = readAndScore(store, q, scope, scale, topK, pool);
                           if (done.results)
                               return *done.results;
                           // Few candidates: compare each stored similarity with one computed
                           // afresh from the file's thumbnail. Diagnostics only; the ranking
                           // uses the stored vectors.
                           orv::logLine(QStringLiteral("🧪 校验：对比 DB 相似度 与 "
                                                       "实时重算相似度（候选<=10）"));
                           const DbCandidates& candidates = done.candidates;
                           for (std::size_t i = 0; i < candidates.paths.size() && !stopping; ++i) {
                               const QUrl url = QUrl::fromLocalFile(candidates.paths[i]);
                               const std::optional<Embedding> live =
                                   embedFileOnWorker(model, thumbnails, url);
                               if (live)
                                   orv::logLine(QStringLiteral("   • ") + url.fileName() +
                                                diffText(candidates.similarities[i],
                                                         SearchRanking::prefixCosine(*live, q)));
                           }
                           return rankAndLog(candidates, scale, topK);
                       });
               })
        .unwrap();
}

QFuture<QList<SearchResult>> ChineseClipService::search(const QString& query, int topK)
{
    const QFuture<std::optional<Embedding>> queryVector =
        orv::continueOn(ensureModelsLoaded(), this, [this, query] {
            orv::logLine(QStringLiteral("🔍 开始搜索: '") + query + QLatin1Char('\''));
            const QString expanded = expandQuery(query);
            orv::logLine(QStringLiteral("📝 扩展查询: '") + expanded + QLatin1Char('\''));
            return extractTextFeatures(expanded);
        }).unwrap();
    return orv::continueOn(
               queryVector, this,
               [this, topK](const std::optional<Embedding>& queryVector) {
                   if (!queryVector) {
                       orv::logLine(QStringLiteral("❌ 提取文本特征失败"));
                       return QtFuture::makeReadyFuture(QList<SearchResult>{});
                   }
                   const Embedding& q = *queryVector;
                   QStringList head;
                   for (std::size_t i = 0; i < std::min<std::size_t>(5, q.size()); ++i)
                       head << orv::floatText(q[i]);
                   orv::logLine(
                       QStringLiteral("✅ 文本特征提取成功，特征向量长度: %1").arg(q.size()));
                   orv::logLine(QStringLiteral("📊 文本特征前5个值: ") + orv::listText(head));
                   orv::logLine(QStringLiteral("🗃️ 当前缓存的图片特征数量: %1")
                                    .arg(m_imageFeatures.size()));

                   // A snapshot of the cache, so the ranking sees one state of it even while a
                   // batch extraction adds entries meanwhile.
                   QList<std::pair<QUrl, ImageFeature>> entries;
                   entries.reserve(m_imageFeatures.size());
                   for (auto it = m_imageFeatures.cbegin(); it != m_imageFeatures.cend(); ++it)
                       entries.append({it.key(), it.value()});
                   return m_work.run(orv::Qos::UserInitiated,
                                     [entries, q, scale = logitScale(), topK,
                                      pool = searchBuffers()](orv::OwnedWork::Stopping) {
                                         return rankInMemory(entries, q, scale, topK, pool);
                                     });
               })
        .unwrap();
}

QFuture<void> ChineseClipService::extractFeaturesInBatch(const QList<QUrl>& fileUrls)
{
    orv::FinishOnce<void> completion;
    orv::continueOn(ensureModelsLoaded(), this, [this, completion, fileUrls] {
        orv::logLine(QStringLiteral("🔄 开始为 %1 张图片提取特征...").arg(fileUrls.size()));
        EngineAsync::forEachInOrder(
            static_cast<std::size_t>(fileUrls.size()),
            [this, fileUrls](std::size_t i, std::function<void()> next) {
                const QUrl url = fileUrls[static_cast<qsizetype>(i)];
                const QString name = url.fileName();
                auto failed = [name, next] {
                    orv::logLine(QStringLiteral("❌ 处理失败: ") + name);
                    next();
                };
                embedFile(url, [=, this](const std::optional<Embedding>& vector) {
                    if (!vector) {
                        failed();
                        return;
                    }
                    float squares = 0.0f;
                    for (float x : *vector)
                        squares = squares + x * x;
                    m_imageFeatures.insert(url, ImageFeature{*vector, std::sqrt(squares)});
                    orv::logLine(QStringLiteral("✅ 已处理: ") + name);
                    next();
                });
            },
            [this, completion] {
                orv::logLine(QStringLiteral("🎯 Feature extraction completed for %1 images")
                                 .arg(m_imageFeatures.size()));
                completion.finish();
            });
    });
    return completion.future();
}

QString ChineseClipService::expandQuery(const QString& query) const
{
    orv::logLine(QStringLiteral("📝 查询扩展：'") + query +
                 QStringLiteral("' -> 保持原样（测试中）"));
    return query;
}

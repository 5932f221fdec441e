// Tag vectors and tag recommendations of ChineseClipService.

#include "engine/ChineseClipService.h"
#include "engine/EngineAsync.h"
#include "engine/TagRecommender.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FinishOnce.h"
#include "store/EmbeddingStore.h"

#include <QElapsedTimer>
#include <QSet>

namespace {

// New tag vectors are written to the store in groups, one transaction each, on a worker:
// the GUI thread never waits for a disk write while a thousand names are encoded, and a
// first run costs a few disk syncs instead of one per tag.
constexpr qsizetype storeBatchSize = 64;

using TagVectors = QList<std::pair<QString, std::vector<float>>>;

// Runs to its end even when the engine goes first: the vectors are computed already. The
// engine's destructor waits for it, so the store is still there.
QFuture<void> storeTagVectors(orv::OwnedWork& work, EmbeddingStore& store, TagVectors vectors)
{
    // The batch is moved into the closure, so the caller's list is consumed here, while the store
    // is captured by reference.
    return work.runToEnd(orv::Qos::Utility, [&store, vectors = std::move(vectors)] {
        store.storeTagVectors(vectors);
    });
}

// Holds the state of one precompute. It is shared through a shared_ptr by every step, so it
// outlives the function's return. `loaded` and `computed` are only counts for the final log line,
// and `unsaved` holds new vectors not yet written.
struct PrecomputeRun {
    QStringList table;
    QElapsedTimer clock;
    int loaded = 0;
    int computed = 0;
    TagVectors unsaved;
};

} // namespace

QFuture<void> ChineseClipService::precomputePredefinedTagVectors()
{
    // The flag is set only once the whole run has been written. Two calls that overlap before then
    // each run the full loop.
    if (m_predefinedTagsPrecomputed)
        return QtFuture::makeReadyFuture();

    orv::FinishOnce<void> completion;
    auto run = std::make_shared<PrecomputeRun>();
    orv::logLine(QStringLiteral("🚀 开始预计算预定义标签向量..."));
    run->clock.start();
    // The table is copied into the run, so the indices used by the loop below stay valid for every
    // step.
    run->table = predefinedTags();

    // Deleting the other language's rows and reading the stored ones can take a while on
    // a first start after a language change; it runs on a worker.
    const QSet<QString> keep(run->table.cbegin(), run->table.cend());
    auto stored = m_work.run(orv::Qos::Utility, [&store = m_store, keep](orv::OwnedWork::Stopping) {
        store.cleanupObsoleteTagVectors(keep);
        return store.loadAllTagVectors();
    });

    orv::continueOn(
        stored, this, [this, completion, run](const QHash<QString, std::vector<float>>& loaded) {
            run->loaded = static_cast<int>(loaded.size());
            orv::logLine(QStringLiteral("📥 从数据库加载了 %1 个预存标签向量").arg(run->loaded));
            // Every stored vector enters the memory cache before the loop starts, so the loop
            // computes only tags the store did not have.
            for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
                m_tagVectorCache.insert(it.key(), it.value());

            // Writes the pending batch and calls `then` only after the write finished; with
            // nothing pending it calls `then` at once. Swapping empties `unsaved` before the write
            // starts, so later vectors begin a fresh batch.
            auto flush = [this, run](std::function<void()> then) {
                if (run->unsaved.isEmpty()) {
                    then();
                    return;
                }
                TagVectors batch;
                batch.swap(run->unsaved);
                orv::continueOn(storeTagVectors(m_work, m_store, std::move(batch)), this,
                                [then] { then(); });
            };

            EngineAsync::forEachInOrder(
                static_cast<std::size_t>(run->table.size()),
                [this, run, flush](std::size_t i, std::function<void()> next) {
                    const QString tag = run->table[static_cast<qsizetype>(i)];
                    // A cached tag calls `next()` at once, which forEachInOrder loops rather than
                    // nests, so a fully cached table of a thousand tags costs no event-loop trips.
                    if (m_tagVectorCache.contains(tag)) {
                        next();
                        return;
                    }
                    orv::continueOn(
                        extractTextFeatures(tag), this,
                        [this, run, flush, tag, next](const std::optional<Embedding>& vector) {
                            // A failed extraction is neither cached nor counted in `computed`.
                            if (!vector) {
                                next(); // tried again by a later tagVector()
                                return;
                            }
                            m_tagVectorCache.insert(tag, *vector);
                            // An empty vector is cached for this session but never written, so the
                            // next start computes it again.
                            if (!vector->empty())
                                run->unsaved.append({tag, *vector});
                            ++run->computed;
                            orv::logLine(QStringLiteral("💾 新计算并存储标签向量: '") + tag +
                                         QLatin1Char('\''));
                            // Passing `next` to flush holds the loop until the batch is on disk.
                            // With 1000 new tags, writes happen at 64, 128, … 960, which is 15
                            // batches, and the last 40 are written by the final flush.
                            if (run->unsaved.size() >= storeBatchSize)
                                flush(next);
                            else
                                next();
                        });
                },
                [this, completion, run, flush] {
                    // The remaining partial batch is written before the flag is set and the future
                    // finishes, so a finished future means every new non-empty vector is stored.
                    flush([this, completion, run] {
                        m_predefinedTagsPrecomputed = true;
                        // nsecsElapsed is in nanoseconds; 2 500 000 000 ns gives 2.50 seconds
                        // after fixedText with two decimals.
                        const double seconds = static_cast<double>(run->clock.nsecsElapsed()) / 1e9;
                        orv::logLine(QStringLiteral("✅ 预定义标签向量预计算完成，耗时 ") +
                                     orv::fixedText(seconds, 2) + QStringLiteral(" 秒"));
                        orv::logLine(QStringLiteral(
                                         "📊 已缓存 %1 个预定义标签向量 (从数据库: %2, 新计算: %3)")
                                         .arg(m_tagVectorCache.size())
                                         .arg(run->loaded)
                                         .arg(run->computed));
                        completion.finish();
                    });
                });
        });
    return completion.future();
}

QFuture<std::optional<ChineseClipService::Embedding>>
ChineseClipService::tagVector(const QString& tag)
{
    using Result = std::optional<Embedding>;
    // A cache hit answers synchronously, without touching the worker or the store.
    if (auto it = m_tagVectorCache.constFind(tag); it != m_tagVectorCache.cend())
        return QtFuture::makeReadyFuture(Result(*it));

    // The stored vector is read off the GUI thread: the store may be busy recovering.
    const QFuture<std::optional<std::vector<float>>> loading =
        m_work.run(orv::Qos::UserInitiated, [&store = m_store, tag](orv::OwnedWork::Stopping) {
            return store.loadTagVector(tag);
        });
    // The lambda returns a future on every branch, so continueOn yields a future of a future, and
    // unwrap flattens it.
    return orv::continueOn(loading, this,
                           [this, tag](std::optional<std::vector<float>> stored) {
                               // The cache is checked again on the GUI thread because the
                               // precompute or another request may have filled it while the store
                               // was read. In that case the cached vector wins over the stored
                               // one.
                               if (auto it = m_tagVectorCache.constFind(tag);
                                   it != m_tagVectorCache.cend())
                                   return QtFuture::makeReadyFuture(Result(*it));
                               // Nothing stored means the vector is computed, cached and written
                               // by computeTagVector.
                               if (!stored)
                                   return computeTagVector(tag);
                               // The stored vector is copied into the cache before it is moved
                               // into the result.
                               m_tagVectorCache.insert(tag, *stored);
                               orv::logLine(QStringLiteral("📥 从数据库加载标签向量: '") + tag +
                                            QLatin1Char('\''));
                               return QtFuture::makeReadyFuture(Result(std::move(*stored)));
                           })
        .unwrap();
}

QFuture<std::optional<ChineseClipService::Embedding>>
ChineseClipService::computeTagVector(const QString& tag)
{
    using Result = std::optional<Embedding>;
    // A non-empty result is returned only after its write finished, while an empty one is cached
    // and returned without a write.
    return orv::continueOn(extractTextFeatures(tag), this,
                           [this, tag](const Result& vector) {
                               // A failure is not cached, so a later call tries the extraction
                               // again.
                               if (!vector)
                                   return QtFuture::makeReadyFuture(Result{});
                               m_tagVectorCache.insert(tag, *vector);
                               orv::logLine(QStringLiteral("📝 新计算并存储标签向量: '") + tag +
                                            QLatin1Char('\''));
                               if (vector->empty())
                                   return QtFuture::makeReadyFuture(Result(vector));
                               return orv::continueOn(
                                   storeTagVectors(m_work, m_store, {{tag, *vector}}), this,
                                   [vector] { return vector; });
                           })
        .unwrap();
}

QFuture<QList<TagRecommendation>> ChineseClipService::recommendTags(const QUrl& fileUrl,
                                                                    const QStringList& userTags,
                                                                    const QStringList& existingTags,
                                                                    int limit)
{
    orv::FinishOnce<QList<TagRecommendation>> completion;
    const QString name = fileUrl.fileName();
    orv::logLine(QStringLiteral("🏷️ 开始为照片推荐标签: ") + name);

    // Everything is captured by copy, including `completion`, so this chain can finish the future
    // after the function has returned.
    orv::continueOn(ensureModelsLoaded(), this, [=, this] {
        const QStringList& table = predefinedTags();
        const QStringList candidates = TagRecommender::candidateTags(userTags, table);
        // Only the tags in `available` are scored below; `candidates` and the table feed it and
        // the counts logged.
        const QStringList available = TagRecommender::availableTags(candidates, existingTags);
        orv::logLine(QStringLiteral("📊 用户标签数量: %1").arg(userTags.size()));
        orv::logLine(QStringLiteral("📊 预定义标签数量: %1").arg(table.size()));
        orv::logLine(QStringLiteral("📊 总候选标签数量: %1").arg(candidates.size()));
        orv::logLine(QStringLiteral("🏷️ 照片已有标签: ") +
                     TagRecommender::quotedTagList(existingTags));
        orv::logLine(QStringLiteral("📊 可用标签数量: %1").arg(available.size()));

        // A photo without features finishes with an empty list rather than leaving the future
        // unfinished.
        auto noFeatures = [completion] {
            orv::logLine(QStringLiteral("❌ 无法提取照片特征"));
            completion.finish(QList<TagRecommendation>{});
        };
        embedFile(fileUrl, [=, this](const std::optional<Embedding>& photo) {
            if (!photo) {
                noFeatures();
                return;
            }
            orv::logLine(QStringLiteral("✅ 照片特征提取成功，特征维度: %1").arg(photo->size()));

            // Scores are shared by the steps and the final step; they are appended in the order of
            // `available`.
            auto scored = std::make_shared<std::vector<TagRecommendation>>();
            auto score = [photo, scored](const QString& tag, const Embedding& vector) {
                const float similarity = cosineSimilarity(*photo, vector);
                scored->push_back({tag, similarity});
                orv::logLine(QStringLiteral("🔍 标签 '") + tag + QStringLiteral("' 相似度: ") +
                             orv::floatText(similarity));
            };
            // With no available tags, the loop calls its final step at once, and the result comes
            // from an empty score list.
            EngineAsync::forEachInOrder(
                static_cast<std::size_t>(available.size()),
                [this, available, score](std::size_t i, std::function<void()> next) {
                    const QString tag = available[static_cast<qsizetype>(i)];
                    // Cached vectors are used at once: after the precompute nearly every
                    // tag is cached, and a thousand trips through the event loop would
                    // only slow the answer down.
                    if (auto it = m_tagVectorCache.constFind(tag); it != m_tagVectorCache.cend()) {
                        score(tag, *it);
                        next();
                        return;
                    }
                    // An uncached tag goes through tagVector, which may read the store or compute
                    // the vector. A tag still without a vector is skipped, so fewer than `limit`
                    // tags can come back.
                    orv::continueOn(tagVector(tag), this,
                                    [tag, score, next](const std::optional<Embedding>& vector) {
                                        if (vector)
                                            score(tag, *vector);
                                        else
                                            orv::logLine(
                                                QStringLiteral("⚠️ 无法获取标签 '") +
                                                tag + QStringLiteral("' 的文本特征，跳过"));
                                        next();
                                    });
                },
                [completion, scored, limit] {
                    // The scores are moved out because the loop is over and nothing else reads
                    // them.
                    const std::vector<TagRecommendation> kept =
                        TagRecommender::best(std::move(*scored), limit);
                    orv::logLine(
                        QStringLiteral("🎯 标签推荐完成，推荐标签数量: %1").arg(kept.size()));
                    QList<TagRecommendation> result;
                    // Numbers the logged lines from 1.
                    int position = 0;
                    for (const TagRecommendation& r : kept) {
                        orv::logLine(QStringLiteral("  %1. '").arg(++position) + r.tag +
                                     QStringLiteral("' - 相似度: ") + orv::floatText(r.similarity));
                        result.append(r);
                    }
                    completion.finish(result);
                });
        });
    });
    return completion.future();
}

#pragma once

#include "AwaitResult.h"
#include "EngineThumbnails.h"
#include "common/EngineFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "store/EmbeddingStore.h"

#include <QColor>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QImage>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>
#include <random>
#include <vector>

inline bool awaitDone(const QFuture<void>& future, int timeoutMs = 60000)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    return future.isFinished();
}

// Resources with the tiny fixture encoders under the English names and a vocabulary of
// single letters, so every word gets a text embedding of its own. Pins an English user
// interface for as long as it lives.
class SearchEngineSandbox {
public:
    explicit SearchEngineSandbox(bool withTextEncoder = true)
    {
        QJsonObject letters;
        for (char c = 'a'; c <= 'z'; ++c)
            letters.insert(QString(QChar(c)), int(c));
        m_resources.writeVocabulary(QStringLiteral("vocab.json"), letters);
        m_resources.installModel(QStringLiteral("tiny_vision_dict.pt"),
                                 QStringLiteral("ClipVisionEncoder"));
        if (withTextEncoder)
            m_resources.installModel(QStringLiteral("tiny_text_tensor.pt"),
                                     QStringLiteral("ClipTextEncoder"));
        setLanguageSourcesForTesting(
            LanguageSources{QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("en")});
    }
    ~SearchEngineSandbox() { setLanguageSourcesForTesting(std::nullopt); }

    const ResourceSandbox& resources() const { return m_resources; }

private:
    ResourceSandbox m_resources;
};

// Dimension of the fixture encoders' embeddings.
inline constexpr std::size_t fixtureEmbeddingSize = 16;

inline std::vector<float> randomUnitVector(std::mt19937& rng, std::size_t n = fixtureEmbeddingSize)
{
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    float sum = 0;
    for (float& x : v) {
        x = dist(rng);
        sum += x * x;
    }
    for (float& x : v)
        x /= std::sqrt(sum);
    return v;
}

// A unit vector whose cosine with the unit vector `q` is exactly representable as
// `similarity` within float rounding: similarity x q + sqrt(1 - s^2) x (a unit vector
// orthogonal to q).
inline std::vector<float> vectorWithSimilarity(const std::vector<float>& q, float similarity)
{
    std::vector<float> orthogonal(q.size(), 0.0f);
    // Rotate q's first two non-trivial components to get a vector orthogonal to it.
    std::size_t i = 0;
    while (i + 1 < q.size() && q[i] == 0.0f && q[i + 1] == 0.0f)
        ++i;
    orthogonal[i] = -q[i + 1];
    orthogonal[i + 1] = q[i];
    double len = std::hypot(double(orthogonal[i]), double(orthogonal[i + 1]));
    const double s = similarity;
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    std::vector<float> v(q.size());
    for (std::size_t k = 0; k < q.size(); ++k)
        v[k] = float(s * q[k] + c * orthogonal[k] / len);
    return v;
}

// A flat-coloured picture written to `path`.
inline bool writePicture(const QString& path, QColor color, int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, "PNG");
}

// Points the data and cache folders (the store and the thumbnails) into `home`.
inline void useDataAndCacheIn(const QTemporaryDir& home)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
}

// A fresh engine with its models loaded; null when loading fails or times out.
inline std::unique_ptr<ChineseClipService> loadedEngine()
{
    auto engine = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
    engine->setThumbnailSource(cacheThumbnailSource());
    if (!awaitDone(engine->ensureModelsLoaded(), 120000) || !engine->modelsLoaded())
        return nullptr;
    return engine;
}

// The list's entries, each once.
inline QSet<QString> distinct(const QStringList& list)
{
    return {list.cbegin(), list.cend()};
}

#pragma once

#include "engine/ImageFeature.h"
#include "engine/SearchResult.h"
#include "engine/TagRecommendation.h"
#include "platform/FutureWatch.h"
#include "platform/OwnedWork.h"
#include "platform/ml/Tensor.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv::ml {
class Model;
} // namespace orv::ml

class EmbeddingStore;
class SearchBufferPool;

// The semantic engine of one main window: the CLIP image and text encoders, the in-memory
// embedding caches and the ranking constants. All of its state belongs to the GUI thread;
// the asynchronous operations return futures whose results are delivered on the GUI
// thread, while decoding and inference run on the worker pools.
//
// The engine searches and keeps tag vectors in the store it is given: the one its window's
// library uses. The store must outlive the engine, whose destructor waits for the work that
// reads or writes it.
class ChineseClipService : public QObject {
    Q_OBJECT

public:
    using Embedding = std::vector<float>;

    // The two families of encoders; both encoders of a pair always come from one family.
    enum class ModelFamily { ChineseClip, Clip };

    explicit ChineseClipService(EmbeddingStore& store, QObject* parent = nullptr);
    ~ChineseClipService() override;

    // --- State (GUI thread) ---
    bool modelsLoaded() const { return m_modelsLoaded; }
    bool isLoadingModels() const { return m_isLoadingModels; }
    float logitScale() const { return m_logitScale; }
    bool hasVisionModel() const { return m_visionModel != nullptr; }
    bool hasTextModel() const { return m_textModel != nullptr; }
    // The family of the loaded text encoder; decides the tokenizer vocabulary.
    std::optional<ModelFamily> textModelFamily() const { return m_textModelFamily; }
    const QHash<QUrl, ImageFeature>& imageFeatures() const { return m_imageFeatures; }
    const QHash<QString, Embedding>& tagVectorCache() const { return m_tagVectorCache; }
    bool predefinedTagsPrecomputed() const { return m_predefinedTagsPrecomputed; }

    // --- Model loading ---

    // Makes sure a load has been tried. Completes at once when the encoders are loaded;
    // while a load is under way the returned future completes when that load ends, so a
    // caller that awaits it finds the encoders (or the failure) in place.
    QFuture<void> ensureModelsLoaded();

    // <resources>/models/<name>.pt, or none. Prints the lookup lines.
    std::optional<QUrl> findModelURL(const QString& name) const;

    // The model file names of a family.
    static QString visionModelName(ModelFamily family);
    static QString textModelName(ModelFamily family);

    // --- Image embedding ---

    // The unit-length embedding of an image (unnormalised only when the encoder's output
    // is all zero or empty); none on every failure, with the failure's console line.
    QFuture<std::optional<Embedding>>
    extractImageFeatures(const QImage& image, const std::optional<QString>& name = std::nullopt);

    // The same, telling a failure of the image from one of the inference process: when the
    // process ended under the prediction, asking again (in a new process) may succeed.
    struct ImageEmbedding {
        std::optional<Embedding> vector;
        bool inferenceEnded = false;
    };
    QFuture<ImageEmbedding> embedImage(const QImage& image,
                                       const std::optional<QString>& name = std::nullopt);

    // "pixel_values": the image filled into 224 x 224 (aspect fill, centred crop),
    // upright (row 0 is the top of the crop), CLIP-normalised, channel-major.
    static std::optional<orv::ml::Tensor> preprocessImage(const QImage& image);

    // The tensor's elements as 32-bit floats in index order.
    static std::vector<float> floatArray(const orv::ml::Tensor& tensor);

    // Cosine of two vectors in 32-bit floats; 0 for different lengths or a zero vector.
    static float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

    // --- Text embedding ---

    // The unit-length embedding of a text, in the image embeddings' space; none on every
    // failure. Does not start a load.
    QFuture<std::optional<Embedding>> extractTextFeatures(const QString& text);

    // --- Embedding source images ---

    // Where the engine finds the picture it embeds for a library file: the library's
    // thumbnail cache, handed in by whoever builds the engine, so that the engine knows
    // nothing of the library. Both are called on worker threads.
    struct ThumbnailSource {
        // The cached thumbnail's path, creating nothing; empty without a cache location.
        std::function<QString(const QString& filePath)> cachedPath;
        // The file's upright thumbnail, made and cached when missing; none when unreadable.
        std::function<std::optional<QImage>(const QString& filePath)> make;
    };
    // Without a source the engine finds no picture for a file. GUI thread.
    void setThumbnailSource(ThumbnailSource source) { m_thumbnails = std::move(source); }

    // Where the cached thumbnail of a media file lies; none without a cache root.
    std::optional<QUrl> thumbnailURL(const QUrl& fileUrl) const;

    // Makes the file's upright thumbnail through the thumbnail source (which stores it in the
    // cache) and returns it; none when the file cannot be read.
    QFuture<std::optional<QImage>> makeFeatureThumbnail(const QUrl& fileUrl);

    // The image to embed for a media file: its cached thumbnail, or a newly made one.
    QFuture<std::optional<QImage>> loadImageForFeatures(const QUrl& fileUrl);
    // The file's vector from that image; `then` runs on the engine's thread, with none when
    // the image or its vector could not be had, and never once the engine is gone.
    void embedFile(const QUrl& fileUrl, std::function<void(std::optional<Embedding>)> then);

    // --- Search, batch extraction, tag vectors and recommendations ---
    // (declared and implemented in the engine's search, tag vector and recommendation
    // sources; loadModels() awaits precomputePredefinedTagVectors() after a successful
    // load)

    // Ranks the stored image vectors of `scope` (absolute file paths; std::nullopt for the
    // whole library, an empty list for none) against the query's text embedding and returns
    // the best `topK` at or above the similarity threshold, each with its softmax share.
    // Reading and ranking run on a worker; the result is delivered on the GUI thread.
    // Never fails: an empty list when there is no query vector or nothing matches.
    QFuture<QList<SearchResult>>
    searchWithDatabase(const QString& query, const std::optional<QStringList>& scope, int topK);

    // Ranks the in-memory `imageFeatures` against the query like searchWithDatabase.
    QFuture<QList<SearchResult>> search(const QString& query, int topK);

    // Embeds the files one after another into `imageFeatures` (an entry that exists is
    // replaced); failures are logged and skipped.
    QFuture<void> extractFeaturesInBatch(const QList<QUrl>& fileUrls);

    // The query as the in-memory search uses it: unchanged.
    QString expandQuery(const QString& query) const;

    // Makes sure every name of the current language's predefined tags has a vector: loads
    // the stored ones, encodes the rest one by one (the GUI thread stays free between
    // encodings) and stores them; drops stored vectors of tags outside that table.
    QFuture<void> precomputePredefinedTagVectors();

    // The text embedding of a tag, from memory, the store or the encoder (then stored).
    QFuture<std::optional<Embedding>> tagVector(const QString& tag);

    // Up to `limit` tags for the photo, best first: the library's tags and the predefined
    // ones, less `existingTags`, ranked by the cosine between the photo's and the tag's
    // embedding.
    QFuture<QList<TagRecommendation>> recommendTags(const QUrl& fileUrl,
                                                    const QStringList& userTags,
                                                    const QStringList& existingTags, int limit);

    // --- End of search, batch extraction, tag vectors and recommendations ---

private:
    // embedFile() all of it on the calling worker, with the same console lines. Reads nothing
    // of the engine but what it is given, so any thread may call it.
    static std::optional<Embedding> embedFileOnWorker(const std::shared_ptr<orv::ml::Model>& model,
                                                      const ThumbnailSource& thumbnails,
                                                      const QUrl& fileUrl);
    // A tag's embedding from the encoder, kept in memory and stored.
    QFuture<std::optional<Embedding>> computeTagVector(const QString& tag);
    QFuture<void> loadModels();
    // True when an image can be encoded; otherwise prints why not.
    bool visionModelReady() const;
    // The same result, handed over on this object's thread (cancelled if it goes first).
    template <typename T> QFuture<T> deliverHere(const QFuture<T>& future)
    {
        return orv::continueOn(future, this, [](T value) { return value; });
    }

    std::shared_ptr<orv::ml::Model> m_visionModel;
    std::shared_ptr<orv::ml::Model> m_textModel;
    std::optional<ModelFamily> m_textModelFamily;

    QHash<QUrl, ImageFeature> m_imageFeatures;
    QHash<QString, Embedding> m_tagVectorCache;
    bool m_predefinedTagsPrecomputed = false;

    bool m_modelsLoaded = false;
    bool m_isLoadingModels = false;
    const float m_logitScale = 100.00296f;

    // Ends when the load under way has put both encoders in place (or failed to). Callers
    // continue on it through watchers (continueOn, whenFinished), which any number can share.
    QFuture<void> m_encodersInPlace;

    ThumbnailSource m_thumbnails; // GUI thread; copied into the work that reads it

    // Image vectors for the database search, and the tag vectors. Any thread.
    EmbeddingStore& m_store;

    // Pool work started by this engine; what has not started when it goes is cancelled, and
    // the engine waits for what is running.
    orv::OwnedWork m_work;

    // Search, batch extraction, tag vectors and recommendations: private members.

    // The ranking buffers of this engine's searches, made on the first search.
    std::shared_ptr<SearchBufferPool> searchBuffers();
    std::shared_ptr<SearchBufferPool> m_searchBuffers;

    // End of search, batch extraction, tag vectors and recommendations: private members.
};

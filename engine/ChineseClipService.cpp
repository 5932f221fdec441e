/*
 * Turns images and text into unit-length feature vectors with a matched pair of encoder models,
 * and hands each result back on this object's thread. ensureModelsLoaded starts loading:
 * loadModels picks a model family from the language, finds both encoder files, loads them on an
 * m_work worker, installs them here and then precomputes the predefined tag vectors. An image goes
 * through preprocessImage and runImageEncoder on a worker; text is tokenised here and predicted on
 * a worker; both end in finishEmbedding and are logged here before their futures resolve. The
 * extract and embed methods give empty results until both encoders are installed, so callers wait
 * on the load's future first.
 */
#include "engine/ChineseClipService.h"

#include "engine/EngineAsync.h"
#include "engine/RankingKernels.h"
#include "engine/predefined/PredefinedTags.h"
#include "engine/tokenizer/TokenizerService.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/ImageIO.h"
#include "platform/Paths.h"
#include "platform/ml/Model.h"

#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

using orv::ml::Model;
using orv::ml::NamedTensors;
using orv::ml::Tensor;

namespace {

// Side in pixels of the square image tensor, used by preprocessImage and the vision warm-up input.
constexpr int kSide = 224;
// Token count of every text input: the warm-up arrays have this length and convertToIds is given
// it as the length.
constexpr int kTextLength = 77;
// Per-channel values, in red, green, blue order, that preprocessImage subtracts and divides by.
constexpr float kMean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr float kStd[3] = {0.26862955f, 0.2613026f, 0.2757771f};

// Tensor names for model inputs and outputs; a missing output name makes findTensor return null
// and the encoding fail.
const QString kPixelValues = QStringLiteral("pixel_values");
const QString kInputIds = QStringLiteral("input_ids");
const QString kAttentionMask = QStringLiteral("attention_mask");
const QString kImageFeatures = QStringLiteral("image_features");
const QString kTextFeatures = QStringLiteral("text_features");

// What an encoder run gives back to the GUI thread: the finished vector with the figures
// its log line shows, or the line that explains the failure.
struct EncoderOutcome {
    // Set only on success; when empty, failureLine holds the line to log.
    std::optional<std::vector<float>> vector;
    float norm = 0.0f;
    std::vector<float> shown; // the values the norm line's min, max and head come from
    QString failureLine;
    bool inferenceEnded = false; // the inference process ended under the prediction
};

// Square root of the sum of squares, e.g. {3, 4} gives 5.
float euclideanNorm(const std::vector<float>& values)
{
    float sum = 0.0f;
    for (float v : values)
        sum += v * v;
    return std::sqrt(sum);
}

// Images log their values after scaling, text its values before.
enum class ShownValues { Normalised, Raw };

// Cleans non-finite values, scales to unit length and keeps the values the log shows.
EncoderOutcome finishEmbedding(std::vector<float> values, ShownValues shownValues)
{
    // Non-finite values are zeroed first, so a single NaN cannot turn the norm and every scaled
    // value into NaN.
    for (float& v : values)
        if (!std::isfinite(v))
            v = 0.0f;
    EncoderOutcome outcome;
    outcome.norm = euclideanNorm(values);
    if (shownValues == ShownValues::Raw)
        outcome.shown = values;
    // An all-zero vector is kept as it is instead of being divided by zero; {3, 4} with norm 5
    // becomes {0.6, 0.8}.
    if (outcome.norm > 0.0f)
        for (float& v : values)
            v /= outcome.norm;
    if (shownValues == ShownValues::Normalised)
        outcome.shown = values;
    outcome.vector = std::move(values);
    return outcome;
}

QString normLine(const EncoderOutcome& outcome)
{
    QString line = QStringLiteral("📏 特征向量L2范数: ") + orv::floatText(outcome.norm);
    if (!outcome.shown.empty()) {
        const auto [min, max] = std::minmax_element(outcome.shown.begin(), outcome.shown.end());
        QStringList head;
        // At most the first five shown values go into the head.
        for (size_t i = 0; i < std::min<size_t>(5, outcome.shown.size()); ++i)
            head.append(orv::floatText(outcome.shown[i]));
        line += QStringLiteral(", min=") + orv::floatText(*min) + QStringLiteral(", max=") +
                orv::floatText(*max) + QStringLiteral(", head=") + orv::listText(head);
    }
    return line;
}

// Runs the image encoder on the calling worker.
EncoderOutcome runImageEncoder(const std::shared_ptr<Model>& model, const QImage& image)
{
    EncoderOutcome outcome;
    // Null or empty images give nullopt here and end as a failure line.
    std::optional<Tensor> pixels = ChineseClipService::preprocessImage(image);
    if (!pixels) {
        outcome.failureLine = QStringLiteral("❌ Failed to preprocess image");
        return outcome;
    }
    // Only ProcessEnded marks inferenceEnded; any other cause is an ordinary failure.
    Model::FailureCause cause = Model::FailureCause::Other;
    Model::PredictResult result = model->predict({{kPixelValues, std::move(*pixels)}}, &cause);
    if (auto* error = std::get_if<QString>(&result)) {
        outcome.failureLine = QStringLiteral("❌ Failed to run vision model prediction: ") + *error;
        outcome.inferenceEnded = cause == Model::FailureCause::ProcessEnded;
        return outcome;
    }
    // std::get cannot throw here, since the error alternative has already returned.
    const Tensor* features = orv::ml::findTensor(std::get<NamedTensors>(result), kImageFeatures);
    if (!features) {
        outcome.failureLine = QStringLiteral("❌ Failed to get image_features from prediction");
        return outcome;
    }
    return finishEmbedding(ChineseClipService::floatArray(*features), ShownValues::Normalised);
}

// Runs the image encoder on a worker, as the engine's own work.
QFuture<EncoderOutcome> encodeImage(orv::OwnedWork& work, std::shared_ptr<Model> model,
                                    const QImage& image)
{
    // The model pointer and image are captured by value, so the worker keeps its encoder alive
    // even if the service replaces its models meanwhile.
    return work.run(orv::Qos::UserInitiated, [model, image](orv::OwnedWork::Stopping) {
        return runImageEncoder(model, image);
    });
}

// The picture a file's vector is made from: its cached thumbnail, or one made anew. Worker.
std::optional<QImage> readFeatureImage(const QString& thumbnailPath, const QString& mediaPath,
                                       const ChineseClipService::ThumbnailSource& thumbnails)
{
    // A cached thumbnail is used only if the check passes and it loads; otherwise the maker is
    // called, and with no maker the result is nullopt.
    if (orv::ImageIO::isSafeToRead(thumbnailPath)) {
        QImage cached;
        if (cached.load(thumbnailPath))
            return cached;
    }
    return thumbnails.make ? thumbnails.make(mediaPath) : std::nullopt;
}

// Prints an image encoding's lines and gives its vector.
std::optional<std::vector<float>> reportImageEncoding(const EncoderOutcome& outcome,
                                                      const std::optional<QString>& name)
{
    // A failure is logged with its own line and gives no vector.
    if (!outcome.vector) {
        orv::logLine(outcome.failureLine);
        return std::nullopt;
    }
    const QString count = QString::number(outcome.vector->size());
    orv::logLine(name ? QStringLiteral("✅ 图像特征提取成功 [") + *name +
                            QStringLiteral("]，特征维度: ") + count
                      : QStringLiteral("✅ 图像特征提取成功，特征维度: ") + count);
    orv::logLine(normLine(outcome));
    return outcome.vector;
}

template <typename T> QString numberList(const std::vector<T>& values, size_t limit)
{
    QStringList items;
    for (size_t i = 0; i < std::min(limit, values.size()); ++i)
        items.append(QString::number(values[i]));
    return orv::listText(items);
}

// Ids a text encoder of the family certainly accepts, for the warm-up run.
NamedTensors warmUpTextInputs(ChineseClipService::ModelFamily family)
{
    // Every position is zero except the first two ids, and the mask marks only those two as real
    // tokens.
    std::vector<int32_t> ids(kTextLength, 0);
    std::vector<int32_t> mask(kTextLength, 0);
    if (family == ChineseClipService::ModelFamily::ChineseClip) {
        ids[0] = 101;
        ids[1] = 102;
    } else {
        ids[0] = TokenizerService::clipStartTokenId;
        ids[1] = TokenizerService::clipEndTokenId;
    }
    mask[0] = mask[1] = 1;
    return {{kInputIds, Tensor::int32s({1, kTextLength}, std::move(ids))},
            {kAttentionMask, Tensor::int32s({1, kTextLength}, std::move(mask))}};
}

// Warns once per process when matrix products would run on a slow BLAS.
void checkBlasOnce()
{
    // call_once runs the check and warning once per process, even when several loads start
    // together.
    static std::once_flag once;
    std::call_once(once, [] {
        QString library;
        if (!orv::ml::optimisedBlasLoaded(&library))
            orv::logLine(QStringLiteral("⚠️ 未使用 OpenMP 版 OpenBLAS（当前 BLAS: ") +
                         (library.isEmpty() ? QStringLiteral("未知") : library) +
                         QStringLiteral("），图像特征提取会很慢。请安装 libopenblas0-openmp。"));
    });
}

struct LoadedPair {
    std::shared_ptr<Model> vision;
    std::shared_ptr<Model> text;
};

// An absent URL gives nullptr without a log line; a load error logs the failure prefix with the
// message.
std::shared_ptr<Model> loadModel(const std::optional<QUrl>& url, const Model::LoadOptions& options,
                                 const QString& successPrefix, const QString& failurePrefix)
{
    if (!url)
        return nullptr;
    Model::LoadResult result = Model::load(url->toLocalFile(), options);
    if (auto* error = std::get_if<QString>(&result)) {
        orv::logLine(failurePrefix + *error);
        return nullptr;
    }
    orv::logLine(successPrefix + QFileInfo(url->toLocalFile()).fileName());
    // The unique_ptr becomes shared so worker lambdas can hold the encoder alongside the service.
    return std::shared_ptr<Model>(std::move(std::get<std::unique_ptr<Model>>(result)));
}

} // namespace

ChineseClipService::ChineseClipService(EmbeddingStore& store, QObject* parent)
    : QObject(parent), m_store(store)
{
    orv::logLine(QStringLiteral("⚙️ 使用默认 logitScale=") + orv::floatText(m_logitScale));
    orv::logLine(
        QStringLiteral("⚙️ ChineseClipService 初始化完成，模型将在需要时加载"));
}

// Work that has not started is cancelled with m_work, which waits for the work already
// running on the pools; their results are dropped with the watchers that would have
// delivered them here.
ChineseClipService::~ChineseClipService() = default;

QString ChineseClipService::visionModelName(ModelFamily family)
{
    return family == ModelFamily::ChineseClip ? QStringLiteral("ChineseClipVisionEncoder")
                                              : QStringLiteral("ClipVisionEncoder");
}

QString ChineseClipService::textModelName(ModelFamily family)
{
    return family == ModelFamily::ChineseClip ? QStringLiteral("ChineseClipTextEncoder")
                                              : QStringLiteral("ClipTextEncoder");
}

QFuture<void> ChineseClipService::ensureModelsLoaded()
{
    // Once loaded, every later call gets an already finished future.
    if (m_modelsLoaded)
        return QtFuture::makeReadyFuture();
    // A caller arriving during a load goes ahead once both encoders are in place, even while
    // the predefined tag vectors are still being made.
    if (m_isLoadingModels)
        return m_encodersInPlace;
    // Set before the load starts, so a second caller during loading takes the branch above instead
    // of starting another load.
    m_isLoadingModels = true;
    const QFuture<void> load = loadModels();
    // whenFinished: a load that ended without a result must still let the next caller start
    // another one.
    orv::whenFinished(load, this, [this](const QFuture<void>&) { m_isLoadingModels = false; });
    return load;
}

QFuture<void> ChineseClipService::loadModels()
{
    if (m_modelsLoaded)
        return QtFuture::makeReadyFuture();
    const bool chinese = isChineseLanguage();
    orv::logLine(QStringLiteral("🔍 开始加载模型（后台线程）... locale=") +
                 (chinese ? QStringLiteral("zh") : QStringLiteral("en")));
    const ModelFamily primary = chinese ? ModelFamily::ChineseClip : ModelFamily::Clip;
    const ModelFamily fallback = chinese ? ModelFamily::Clip : ModelFamily::ChineseClip;

    // The two encoders of a family are trained together; an image encoder of one family
    // and a text encoder of the other produce vectors that cannot be compared. So the
    // families fall back as a pair.
    ModelFamily family = primary;
    std::optional<QUrl> visionUrl = findModelURL(visionModelName(primary));
    std::optional<QUrl> textUrl = findModelURL(textModelName(primary));
    // The fallback is used only when a primary file is missing and both fallback files exist;
    // otherwise the primary URLs stay, and a missing one leaves its encoder null. E.g. Chinese
    // locale with only the Clip pair present loads Clip.
    if (!visionUrl || !textUrl) {
        std::optional<QUrl> otherVision = findModelURL(visionModelName(fallback));
        std::optional<QUrl> otherText = findModelURL(textModelName(fallback));
        if (otherVision && otherText) {
            family = fallback;
            visionUrl = otherVision;
            textUrl = otherText;
        }
    }

    QFuture<LoadedPair> loading =
        m_work.run(orv::Qos::Utility, [visionUrl, textUrl, family](orv::OwnedWork::Stopping) {
            // Asking starts the inference process, which only a model file to load needs.
            if (visionUrl || textUrl)
                checkBlasOnce();
            Model::LoadOptions visionOptions;
            visionOptions.soleOutputName = kImageFeatures;
            // The vision warm-up is one all-zero 1 x 3 x 224 x 224 tensor of 150,528 floats.
            visionOptions.warmUpInputs = {
                {kPixelValues, Tensor::floats({1, 3, kSide, kSide},
                                              std::vector<float>(3 * kSide * kSide, 0.0f))}};
            Model::LoadOptions textOptions;
            textOptions.soleOutputName = kTextFeatures;
            textOptions.warmUpInputs = warmUpTextInputs(family);
            LoadedPair pair;
            pair.vision =
                loadModel(visionUrl, visionOptions, QStringLiteral("✅(bg) 视觉模型加载成功: "),
                          QStringLiteral("❌(bg) 视觉模型加载失败: "));
            pair.text = loadModel(textUrl, textOptions, QStringLiteral("✅(bg) 文本模型加载成功: "),
                                  QStringLiteral("❌(bg) 文本模型加载失败: "));
            return pair;
        });

    // Runs on this object's thread; m_modelsLoaded becomes true only when both encoders loaded.
    const QFuture<bool> installed = orv::continueOn(loading, this, [this, family](LoadedPair pair) {
        m_visionModel = std::move(pair.vision);
        m_textModel = std::move(pair.text);
        // The family is recorded whenever a text encoder loaded, even if the vision one failed, so
        // the tokenizer later matches it.
        m_textModelFamily = m_textModel ? std::optional(family) : std::nullopt;
        if (m_visionModel && m_textModel) {
            m_modelsLoaded = true;
            orv::logLine(QStringLiteral("🎉 模型加载成功 (on main)"));
            return true;
        }
        orv::logLine(QStringLiteral("❌ 模型加载失败（至少有一个未加载）"));
        return false;
    });
    // Encoding the predefined tags takes a while with real encoders; embedding requests and
    // searches waiting for the load must not wait for it too (an embedding request gives up
    // after 10 s), so they continue on the encoders being in place.
    m_encodersInPlace = QFuture<void>(installed);
    // Tag vectors are precomputed only after a successful load; unwrap turns the nested future
    // into one that ends when they are done.
    return orv::continueOn(installed, this,
                           [this](bool loaded) {
                               return loaded ? precomputePredefinedTagVectors()
                                             : QtFuture::makeReadyFuture();
                           })
        .unwrap();
}

// Looks only for resources/models/<name>.pt; any other location gives nullopt.
std::optional<QUrl> ChineseClipService::findModelURL(const QString& name) const
{
    orv::logLine(QStringLiteral("🔍 Looking for model: ") + name);
    const QString resources = orv::resourceDirectory();
    if (!resources.isEmpty()) {
        const QString path =
            QDir(resources).filePath(QStringLiteral("models/") + name + QStringLiteral(".pt"));
        if (QFileInfo(path).isFile()) {
            orv::logLine(QStringLiteral("✅ Found .pt in bundle: ") + path);
            return QUrl::fromLocalFile(path);
        }
    }
    orv::logLine(QStringLiteral("❌ Model not found: ") + name);
    return std::nullopt;
}

QFuture<std::optional<ChineseClipService::Embedding>>
ChineseClipService::extractImageFeatures(const QImage& image, const std::optional<QString>& name)
{
    if (!visionModelReady())
        return QtFuture::makeReadyFuture(std::optional<Embedding>());
    QFuture<EncoderOutcome> running = encodeImage(m_work, m_visionModel, image);
    return orv::continueOn(running, this, [name](const EncoderOutcome& outcome) {
        return reportImageEncoding(outcome, name);
    });
}

QFuture<ChineseClipService::ImageEmbedding>
ChineseClipService::embedImage(const QImage& image, const std::optional<QString>& name)
{
    if (!visionModelReady())
        return QtFuture::makeReadyFuture(ImageEmbedding{});
    QFuture<EncoderOutcome> running = encodeImage(m_work, m_visionModel, image);
    return orv::continueOn(running, this, [name](const EncoderOutcome& outcome) {
        // inferenceEnded is passed on so a caller can tell the inference process ending from other
        // failures.
        return ImageEmbedding{reportImageEncoding(outcome, name), outcome.inferenceEnded};
    });
}

bool ChineseClipService::visionModelReady() const
{
    if (m_modelsLoaded && m_visionModel)
        return true;
    orv::logLine(QStringLiteral("❌ Models not loaded"));
    return false;
}

std::optional<Tensor> ChineseClipService::preprocessImage(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const double width = image.width();
    const double height = image.height();
    // The larger ratio makes both sides at least 224; 6000 x 4000 gives max(0.0373, 0.056) =
    // 0.056, so 336 x 224.
    const double scale = std::max(kSide / width, kSide / height);
    const int scaledWidth = std::max(1, int(std::lround(scale * width)));
    const int scaledHeight = std::max(1, int(std::lround(scale * height)));

    QImage scaled =
        image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
            .scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return std::nullopt;
    // Pixels are moved into sRGB when the image carries another valid colour space.
    if (scaled.colorSpace().isValid() && scaled.colorSpace() != QColorSpace(QColorSpace::SRgb))
        scaled.convertToColorSpace(QColorSpace::SRgb);

    // Aspect fill: the overflowing axis is cropped equally on both sides. Row 0 of the
    // canvas is the top row of the crop, so the encoder sees the picture upright.
    QImage canvas(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        // The offsets centre the scaled picture: for 336 x 224 it is drawn at x = -56, cropping 56
        // columns on each side.
        painter.drawImage(QPointF((kSide - scaledWidth) / 2.0, (kSide - scaledHeight) / 2.0),
                          scaled);
    }

    // Planar layout: all red values, then all green, then all blue; pixel (x 1, y 2) is index 449,
    // its green at 50176 + 449.
    constexpr int plane = kSide * kSide;
    std::vector<float> values(3 * plane);
    for (int y = 0; y < kSide; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < kSide; ++x) {
            const QRgb pixel = line[x];
            const int index = y * kSide + x;
            // A full red of 255 becomes (1 - 0.4815) / 0.2686, about 1.93.
            values[index] = (qRed(pixel) / 255.0f - kMean[0]) / kStd[0];
            values[plane + index] = (qGreen(pixel) / 255.0f - kMean[1]) / kStd[1];
            values[2 * plane + index] = (qBlue(pixel) / 255.0f - kMean[2]) / kStd[2];
        }
    }
    return Tensor::floats({1, 3, kSide, kSide}, std::move(values));
}

std::vector<float> ChineseClipService::floatArray(const Tensor& tensor)
{
    // Float data is returned as it is; any other element type is converted value by value.
    return std::visit(
        [](const auto& values) {
            using T = typename std::decay_t<decltype(values)>::value_type;
            if constexpr (std::is_same_v<T, float>)
                return values;
            else
                return std::vector<float>(values.begin(), values.end());
        },
        tensor.data);
}

float ChineseClipService::cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b)
{
    // Vectors of different lengths score 0.
    return a.size() == b.size() ? SearchRanking::cosine(a.data(), b.data(), a.size()) : 0.0f;
}

QFuture<std::optional<ChineseClipService::Embedding>>
ChineseClipService::extractTextFeatures(const QString& text)
{
    // Text needs the loaded flag and a text encoder; otherwise an empty result without running
    // anything.
    if (!m_modelsLoaded || !m_textModel) {
        orv::logLine(QStringLiteral("❌ Models not loaded"));
        return QtFuture::makeReadyFuture(std::optional<Embedding>());
    }
    orv::logLine(QStringLiteral("🔤 开始处理文本: '") + text + QStringLiteral("'"));

    // The vocabulary must be the one the loaded text encoder was trained with.
    const TokenizerService& tokenizer = TokenizerService::shared(
        m_textModelFamily == ModelFamily::Clip ? TokenizerService::Language::Other
                                               : TokenizerService::Language::Chinese);
    const QStringList tokens = tokenizer.mode() == TokenizerService::Mode::openaiClip
                                   ? tokenizer.tokenizeOpenAI(text)
                                   : tokenizer.tokenizeChinese(text);
    auto [ids, mask] = tokenizer.convertToIds(tokens, kTextLength);

    orv::logLine(QStringLiteral("📝 分词结果 - input_ids前10个: ") + numberList(ids, 10));
    orv::logLine(QStringLiteral("🧾 token_ids(全部): ") + numberList(ids, ids.size()));
    orv::logLine(QStringLiteral("👁️ attention_mask前10个: ") + numberList(mask, 10));

    NamedTensors inputs;
    // Tensor shapes are taken from the converted arrays' actual lengths.
    const int64_t idCount = int64_t(ids.size());
    const int64_t maskCount = int64_t(mask.size());
    inputs.emplace_back(kInputIds, Tensor::int32s({1, idCount}, std::move(ids)));
    inputs.emplace_back(kAttentionMask, Tensor::int32s({1, maskCount}, std::move(mask)));

    std::shared_ptr<Model> model = m_textModel;
    QFuture<EncoderOutcome> running =
        m_work.run(orv::Qos::UserInitiated, [model, inputs](orv::OwnedWork::Stopping) {
            EncoderOutcome outcome;
            Model::PredictResult result = model->predict(inputs);
            if (auto* error = std::get_if<QString>(&result)) {
                outcome.failureLine =
                    QStringLiteral("❌ Failed to extract text features: ") + *error;
                return outcome;
            }
            const Tensor* features =
                orv::ml::findTensor(std::get<NamedTensors>(result), kTextFeatures);
            if (!features) {
                outcome.failureLine = QStringLiteral("❌ Failed to get text features");
                return outcome;
            }
            // Text logs its raw values, before scaling to unit length.
            return finishEmbedding(floatArray(*features), ShownValues::Raw);
        });
    return orv::continueOn(running, this, [](EncoderOutcome outcome) {
        if (!outcome.vector) {
            orv::logLine(outcome.failureLine);
            return std::optional<Embedding>();
        }
        orv::logLine(QStringLiteral("✅ 文本特征提取成功，特征维度: ") +
                     QString::number(outcome.vector->size()));
        orv::logLine(normLine(outcome));
        return outcome.vector;
    });
}

std::optional<QUrl> ChineseClipService::thumbnailURL(const QUrl& fileUrl) const
{
    // No cachedPath function, or an empty path from it, gives nullopt.
    const QString path =
        m_thumbnails.cachedPath ? m_thumbnails.cachedPath(fileUrl.toLocalFile()) : QString();
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

QFuture<std::optional<QImage>> ChineseClipService::makeFeatureThumbnail(const QUrl& fileUrl)
{
    const QString path = fileUrl.toLocalFile();
    // The maker is copied, so the worker never reads m_thumbnails afterwards.
    const auto make = m_thumbnails.make;
    if (!make)
        return QtFuture::makeReadyFuture(std::optional<QImage>());
    return deliverHere(m_work.run(orv::Qos::UserInitiated,
                                  [make, path](orv::OwnedWork::Stopping) { return make(path); }));
}

QFuture<std::optional<QImage>> ChineseClipService::loadImageForFeatures(const QUrl& fileUrl)
{
    const std::optional<QUrl> location = thumbnailURL(fileUrl);
    // Without a cached path the result is empty, and the maker is never tried.
    if (!location)
        return QtFuture::makeReadyFuture(std::optional<QImage>());
    const QString thumbnailPath = location->toLocalFile();
    const QString mediaPath = fileUrl.toLocalFile();
    return deliverHere(
        m_work.run(orv::Qos::UserInitiated,
                   [thumbnailPath, mediaPath, thumbnails = m_thumbnails](orv::OwnedWork::Stopping) {
                       return readFeatureImage(thumbnailPath, mediaPath, thumbnails);
                   }));
}

void ChineseClipService::embedFile(const QUrl& fileUrl,
                                   std::function<void(std::optional<Embedding>)> then)
{
    // then gets nullopt when no image is found, else the image encoding's result, which is also
    // nullopt if the models are not loaded.
    orv::continueOn(loadImageForFeatures(fileUrl), this,
                    [this, fileUrl, then](const std::optional<QImage>& image) {
                        if (!image) {
                            then(std::nullopt);
                            return;
                        }
                        orv::continueOn(
                            extractImageFeatures(*image, fileUrl.fileName()), this,
                            [then](const std::optional<Embedding>& vector) { then(vector); });
                    });
}

// Runs entirely on the calling worker without touching service state; nullopt when there is no
// cached thumbnail path, no model or no image.
std::optional<ChineseClipService::Embedding>
ChineseClipService::embedFileOnWorker(const std::shared_ptr<orv::ml::Model>& model,
                                      const ThumbnailSource& thumbnails, const QUrl& fileUrl)
{
    const QString mediaPath = fileUrl.toLocalFile();
    const QString thumbnailPath =
        thumbnails.cachedPath ? thumbnails.cachedPath(mediaPath) : QString();
    if (thumbnailPath.isEmpty() || !model)
        return std::nullopt;
    const std::optional<QImage> image = readFeatureImage(thumbnailPath, mediaPath, thumbnails);
    if (!image)
        return std::nullopt;
    return reportImageEncoding(runImageEncoder(model, *image), fileUrl.fileName());
}

/*
 * Drives ChineseClipService through Qt Test: model lookup and loading for the two model families,
 * image and text embedding with their console lines, image preprocessing into a tensor, cosine
 * similarity, and picture lookup through a thumbnail source. Each test sets up a ResourceSandbox
 * with vocabularies and small model fixtures, pins the interface language, builds an engine on the
 * shared EmbeddingStore, and waits on the futures it returns. Results are read through resultOf
 * and console lines through LogCapture. The inference process and the encoder weights it holds are
 * shared across the whole run, so a test can see what earlier tests started. initTestCase must run
 * first so that the store and everything it writes live under a scratch home.
 */
#include "EngineThumbnails.h"
#include "common/EngineFixtures.h"
#include "common/LogCapture.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "library/ThumbnailCache.h"
#include "platform/ml/InferenceProcess.h"
#include "platform/ml/Model.h"
#include "store/EmbeddingStore.h"

#include <QPainter>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <exiv2/exiv2.hpp>
#include <mutex>

using Family = ChineseClipService::ModelFamily;

namespace {

// Base names of the four model files a load looks for; installModel gives a fixture one of these
// names, and the load lines show each with a ".pt" suffix.
const QString kChineseVision = QStringLiteral("ChineseClipVisionEncoder");
const QString kChineseText = QStringLiteral("ChineseClipTextEncoder");
const QString kVision = QStringLiteral("ClipVisionEncoder");
const QString kText = QStringLiteral("ClipTextEncoder");

// Both vocabularies are always laid out the same way: the tokenizer of each family is made
// once per process, by whichever test asks first.
void writeVocabularies(const ResourceSandbox& resources)
{
    // The Chinese vocabulary holds the special tokens and one word; with it an empty text
    // tokenizes to [101, 102, 0, ...], the ids written here for "[CLS]" and "[SEP]" followed by
    // "[PAD]".
    resources.writeVocabulary(
        "chinese_vocab.json",
        {{"[CLS]", 101}, {"[SEP]", 102}, {"[PAD]", 0}, {"[UNK]", 100}, {"猫", 4344}});
    // Both "cat</w>" and "Ġcat" are present so the ids show which form the tokenizer picked: "cat"
    // alone gives 2368, while "a cat" gives 320 for "a</w>" and then 1000 for "Ġcat".
    resources.writeVocabulary("vocab.json", {{"a</w>", 320}, {"cat</w>", 2368}, {"Ġcat", 1000}});
}

// All three language sources get the same code, so the load's start line reads "locale=zh" or
// "locale=en", and the Chinese family is looked for first only when chinese is true.
void pinLanguage(bool chinese)
{
    const QString code = chinese ? QStringLiteral("zh") : QStringLiteral("en");
    setLanguageSourcesForTesting(LanguageSources{code, code, code});
}

QImage filled(int width, int height, QColor color)
{
    // ARGB32 keeps the alpha channel, so a transparent fill reaches the preprocessor with alpha 0
    // and colour channels 0 instead of being flattened to an opaque colour.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Lines from the start of a load to its outcome.
QStringList loadLines(const QStringList& lines)
{
    QStringList result;
    bool started = false;
    for (const QString& line : lines) {
        // Once the start line is seen, started stays true; lines before it, such as the store's or
        // an earlier load's, are dropped, and if no start line appears the result is empty.
        started = started || line.startsWith("🔍 开始加载模型");
        if (!started)
            continue;
        result << line;
        // The outcome line is appended before the loop stops, so a finished load always ends the
        // list with its outcome; with no outcome line the list runs to the end of the capture.
        if (line.startsWith("🎉") || line.startsWith("❌ 模型加载失败"))
            break;
    }
    return result;
}

float channelAt(const orv::ml::Tensor& tensor, int channel, int y, int x)
{
    // The tensor is laid out as 1 x 3 x 224 x 224, channel by channel, so one channel plane holds
    // 224 * 224 = 50176 floats; channel 2 at x 100, y 112 is entry 2*50176 + 112*224 + 100 =
    // 125540. std::get throws if the tensor does not hold floats.
    return std::get<std::vector<float>>(tensor.data)[channel * 50176 + y * 224 + x];
}

bool setOrientation(const QString& file, uint16_t orientation)
{
    // Any Exiv2 failure, such as a file it cannot open or parse, surfaces as an exception and
    // becomes false, so callers wrap the call in QVERIFY.
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(file).toStdString());
        image->readMetadata();
        // The value is written as given; under the EXIF standard, 6 means the stored picture must
        // be turned a quarter clockwise to be seen upright.
        image->exifData()["Exif.Image.Orientation"] = orientation;
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

float norm(const std::vector<float>& v)
{
    // Euclidean length, used to check that returned embeddings have unit length to within 1e-5.
    float sum = 0;
    for (float x : v)
        sum += x * x;
    return std::sqrt(sum);
}

} // namespace

// Each private slot is one test, run by Qt Test in declaration order; a slot ending in _data
// supplies the rows for the slot of the same base name.
class TestChineseClipService : public QObject {
    Q_OBJECT

private:
    // Every successful load stores the predefined tag vectors, each write synced; on a
    // memory file system the syncs cost nothing and the tests stay fast.
    QTemporaryDir m_home{QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm/tst_chineseclipservice-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/tst_chineseclipservice-XXXXXX")};

    // An engine with the given model files loaded (or a failed attempt made).
    std::unique_ptr<ChineseClipService> loadedService(const ResourceSandbox& resources,
                                                      const QList<QPair<QString, QString>>& models,
                                                      bool chinese = false)
    {
        // Vocabularies are written into every sandbox; a fixture that cannot be installed returns
        // nullptr at once, so it is not mistaken for a failed load.
        writeVocabularies(resources);
        for (const auto& [fixture, name] : models)
            if (!resources.installModel(fixture, name))
                return nullptr;
        // The language is pinned before the engine is made, because the load that follows takes
        // its family order from it.
        pinLanguage(chinese);
        auto service = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
        service->setThumbnailSource(cacheThumbnailSource());
        // The service comes back even when the load itself fails; only a load that waitForFuture
        // does not see finish within 120000 ms gives nullptr, so callers check modelsLoaded to
        // tell the two cases apart.
        if (!waitForFuture(service->ensureModelsLoaded(), 120000))
            return nullptr;
        return service;
    }

    template <typename T> static T resultOf(const QFuture<T>& future)
    {
        // A timeout, a cancelled future and a future with no result all give a default T, an empty
        // optional for the embedding calls, so a test sees each of them the same as a refused
        // request.
        if (!waitForFuture(future, 120000) || future.isCanceled() || future.resultCount() == 0)
            return T();
        return future.result();
    }

private slots:
    void initTestCase()
    {
        // Precomputed tag vectors are stored; keep them out of any real home.
        QVERIFY(m_home.isValid());
        // Every file written through the XDG locations, including the store's tag vectors, lands
        // under m_home and disappears with it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath("data")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath("cache")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath("config")));
        // The engines are given the shared store: it opens here, so that its start-up lines
        // come before any test captures the console.
        EmbeddingStore::shared().waitForStartCheckForTesting();
    }
    // Clears the pinned language so that nothing after the tests keeps it.
    void cleanupTestCase() { setLanguageSourcesForTesting(std::nullopt); }

    void constructionLoadsNothing()
    {
        // The capture starts before construction, so the comparison proves that construction logs
        // exactly these two lines and begins no load.
        LogCapture log;
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        QCOMPARE(log.lines(),
                 QStringList(
                     {"⚙️ 使用默认 logitScale=100.00296",
                      "⚙️ ChineseClipService 初始化完成，模型将在需要时加载"}));
        // The default scale is set at construction, before any model is loaded.
        QCOMPARE(service.logitScale(), 100.00296f);
        QVERIFY(!service.modelsLoaded());
        QVERIFY(!service.isLoadingModels());
        QVERIFY(!service.hasVisionModel() && !service.hasTextModel());
    }

    // Without a model file to load, a load attempt starts no inference process: nothing
    // would run in it.
    void noModelFileStartsNoInferenceProcess()
    {
        // The inference process is shared by the whole run; once an earlier test has started it,
        // this load could not show that it starts none, so the test is skipped.
        if (orv::ml::InferenceProcess::shared().processId())
            QSKIP("an earlier test started the inference process");
        ResourceSandbox resources;
        LogCapture log;
        // With no models listed, every lookup misses; the load still finishes, and it is reported
        // as failed rather than left running.
        auto service = loadedService(resources, {});
        QVERIFY(service);
        QVERIFY(!service->modelsLoaded());
        QVERIFY(log.contains("❌ 模型加载失败（至少有一个未加载）"));
        QVERIFY(!orv::ml::InferenceProcess::shared().processId());
    }

    void loading_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("expected"); // "@name" stands for the found line of name
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("family");

        // look and missing give literal lines, while found gives a placeholder that loading()
        // replaces with the bundle path, which differs for each sandbox directory.
        const auto look = [](const QString& name) { return "🔍 Looking for model: " + name; };
        const auto missing = [](const QString& name) { return "❌ Model not found: " + name; };
        const auto found = [](const QString& name) { return "@" + name; };
        const QString visionOk = "✅(bg) 视觉模型加载成功: ";
        const QString textOk = "✅(bg) 文本模型加载成功: ";
        // The other family's pair, looked for and loaded once the preferred one fell through.
        const QStringList otherFamilyLoads = {look(kVision),
                                              found(kVision),
                                              look(kText),
                                              found(kText),
                                              visionOk + "ClipVisionEncoder.pt",
                                              textOk + "ClipTextEncoder.pt",
                                              "🎉 模型加载成功 (on main)"};

        // With all four files present, the preferred Chinese pair is found and loaded, and the
        // other pair is never looked for.
        QTest::newRow("chinese interface, all four")
            << true << QStringList{kChineseVision, kChineseText, kVision, kText}
            << QStringList{"🔍 开始加载模型（后台线程）... locale=zh",
                           look(kChineseVision),
                           found(kChineseVision),
                           look(kChineseText),
                           found(kChineseText),
                           visionOk + "ChineseClipVisionEncoder.pt",
                           textOk + "ChineseClipTextEncoder.pt",
                           "🎉 模型加载成功 (on main)"}
            << true << int(Family::ChineseClip);
        QTest::newRow("chinese interface, other family only")
            << true << QStringList{kVision, kText}
            << QStringList{"🔍 开始加载模型（后台线程）... locale=zh", look(kChineseVision),
                           missing(kChineseVision), look(kChineseText), missing(kChineseText)} +
                   otherFamilyLoads
            << true << int(Family::Clip);
        // An incomplete preferred family is replaced as a whole: its image encoder is never
        // paired with the other family's text encoder.
        QTest::newRow("families never mix")
            << true << QStringList{kChineseVision, kVision, kText}
            << QStringList{"🔍 开始加载模型（后台线程）... locale=zh", look(kChineseVision),
                           found(kChineseVision), look(kChineseText), missing(kChineseText)} +
                   otherFamilyLoads
            << true << int(Family::Clip);
        // Only image encoders exist, so both families are searched; the preferred family's vision
        // encoder is loaded, the found Chinese one is not, and the load reports failure. The
        // family value -1 is never read because loaded is false.
        QTest::newRow("english interface, no text encoder")
            << false << QStringList{kVision, kChineseVision}
            << QStringList{"🔍 开始加载模型（后台线程）... locale=en",
                           look(kVision),
                           found(kVision),
                           look(kText),
                           missing(kText),
                           look(kChineseVision),
                           found(kChineseVision),
                           look(kChineseText),
                           missing(kChineseText),
                           visionOk + "ClipVisionEncoder.pt",
                           "❌ 模型加载失败（至少有一个未加载）"}
            << false << -1;
    }
    void loading()
    {
        QFETCH(bool, chinese);
        QFETCH(QStringList, present);
        QFETCH(QStringList, expected);
        QFETCH(bool, loaded);
        QFETCH(int, family);

        ResourceSandbox resources;
        QList<QPair<QString, QString>> models;
        for (const QString& name : present)
            models.append(
                {name.contains("Vision") ? "tiny_vision_dict.pt" : "tiny_text_tensor.pt", name});
        LogCapture log;
        auto service = loadedService(resources, models, chinese);
        QVERIFY(service);
        // Each "@name" placeholder becomes the exact found line; for example "@ClipTextEncoder"
        // becomes "✅ Found .pt in bundle: " followed by the sandbox path of
        // models/ClipTextEncoder.pt.
        for (QString& line : expected)
            if (line.startsWith('@'))
                line = "✅ Found .pt in bundle: " + resources.path("models/" + line.mid(1) + ".pt");
        QCOMPARE(loadLines(log.lines()), expected);
        QCOMPARE(service->modelsLoaded(), loaded);
        QVERIFY(!service->isLoadingModels());
        // hasVisionModel holds in every row, including the failed one, where the vision encoder
        // loaded but no text encoder did.
        QVERIFY(service->hasVisionModel());
        // textModelFamily is set only when the whole load succeeds.
        QCOMPARE(service->textModelFamily().has_value(), loaded);
        if (loaded)
            QCOMPARE(int(*service->textModelFamily()), family);
    }

    void brokenModelFileFailsTheLoadAndIsRetried()
    {
        ResourceSandbox resources;
        LogCapture log;
        auto service =
            loadedService(resources, {{"not_a_model.pt", kVision}, {"tiny_text_tensor.pt", kText}});
        QVERIFY(service);
        const QStringList lines = loadLines(log.lines());
        // Eight lines: the start line, two lookups each followed by its found line, the vision
        // failure, the text success and the outcome. The length check over 20 requires some error
        // text after the failure prefix.
        QVERIFY2(lines.size() == 8 && lines[5].startsWith("❌(bg) 视觉模型加载失败: ") &&
                     lines[5].size() > 20,
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines[6], "✅(bg) 文本模型加载成功: ClipTextEncoder.pt");
        QCOMPARE(lines[7], "❌ 模型加载失败（至少有一个未加载）");
        QVERIFY(!service->modelsLoaded());

        // The next request repeats the whole lookup and load.
        QVERIFY(resources.installModel("tiny_vision_dict.pt", kVision));
        log.clear();
        QVERIFY(waitForFuture(service->ensureModelsLoaded(), 120000));
        QVERIFY(service->modelsLoaded());
        QCOMPARE(loadLines(log.lines()).last(), "🎉 模型加载成功 (on main)");
    }

    // A caller that arrives while the load runs is answered once it is done, instead of
    // finding no encoders.
    void requestDuringLoadWaitsForIt()
    {
        ResourceSandbox resources;
        writeVocabularies(resources);
        QVERIFY(resources.installModel("tiny_vision_dict.pt", kVision));
        QVERIFY(resources.installModel("tiny_text_tensor.pt", kText));
        pinLanguage(false);
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        // Both requests are made before the event loop runs, so the second must join the running
        // load: isLoadingModels is already true and the second future is not yet finished.
        QFuture<void> first = service.ensureModelsLoaded();
        QFuture<void> second = service.ensureModelsLoaded();
        QVERIFY(service.isLoadingModels());
        QVERIFY(!second.isFinished());

        // Each caller gets its answer, however many wait.
        std::optional<std::vector<float>> answer;
        bool answered = false;
        bool firstAnswered = false;
        std::optional<bool> precomputedWhenReleased;
        // With &service as context, each continuation runs in the engine's thread, where reading
        // modelsLoaded and starting a new request are done.
        first.then(&service, [&] { firstAnswered = service.modelsLoaded(); });
        second.then(&service, [&] {
            // Waiters go ahead once the encoders are in; the predefined tags are still
            // being encoded then (an embedding request would time out waiting for them).
            precomputedWhenReleased = service.predefinedTagsPrecomputed();
            service.extractTextFeatures("a cat").then(&service,
                                                      [&](std::optional<std::vector<float>> v) {
                                                          answer = std::move(v);
                                                          answered = true;
                                                      });
        });
        QVERIFY(waitForFuture(second, 120000));
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        // The tiny text fixture gives embeddings of 16 floats.
        QVERIFY(answer && answer->size() == 16);
        // The waiting caller is released before the predefined tags finish encoding, so
        // precomputed is still false at that moment.
        QCOMPARE(precomputedWhenReleased, std::optional<bool>(false));
        QVERIFY(waitForFuture(first, 120000));
        QTRY_VERIFY(firstAnswered);

        LogCapture log;
        // Once the models are loaded, ensureModelsLoaded returns an already finished future and
        // writes no line.
        QFuture<void> again = service.ensureModelsLoaded();
        QVERIFY(again.isFinished());
        QVERIFY(log.lines().isEmpty());
    }

    void destroyedWhileLoading()
    {
        // Closing a window while its models load: the load's result must not reach the
        // destroyed engine.
        ResourceSandbox resources;
        writeVocabularies(resources);
        QVERIFY(resources.installModel("tiny_vision_dict.pt", kVision));
        QVERIFY(resources.installModel("tiny_text_tensor.pt", kText));
        pinLanguage(false);
        // Five rounds, each destroying the engine right after its load starts; the 20 ms wait
        // gives the background load time to finish and post its result. The test passes by not
        // crashing.
        for (int i = 0; i < 5; ++i) {
            auto service = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
            service->setThumbnailSource(cacheThumbnailSource());
            QFuture<void> loading = service->ensureModelsLoaded();
            QVERIFY(service->isLoadingModels());
            service.reset();
            QTest::qWait(20);
        }
    }

    // Each window has an engine of its own with its own state and lines; the encoder
    // weights behind them are read once and shared.
    void windowsShareOneCopyOfTheEncoders()
    {
        ResourceSandbox resources;
        const QList<QPair<QString, QString>> models{{"tiny_vision_dict.pt", kVision},
                                                    {"tiny_text_tensor.pt", kText}};
        auto first = loadedService(resources, models);
        QVERIFY(first && first->modelsLoaded());
        // inferenceStatus counts files read and models held on the shared inference side; equal
        // counts after the second engine loads show that it reused the weights the first one had
        // read.
        const std::optional<orv::ml::InferenceStatus> before = orv::ml::inferenceStatus();
        QVERIFY(before);
        LogCapture log;
        auto second = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
        second->setThumbnailSource(cacheThumbnailSource());
        QVERIFY(waitForFuture(second->ensureModelsLoaded(), 120000));
        QVERIFY(second->modelsLoaded());
        QVERIFY(log.contains("🎉 模型加载成功 (on main)"));
        const std::optional<orv::ml::InferenceStatus> after = orv::ml::inferenceStatus();
        QVERIFY(after);
        QCOMPARE(after->filesRead, before->filesRead);
        QCOMPARE(after->modelsHeld, before->modelsHeld);
        const QImage picture = filled(300, 200, Qt::darkCyan);
        const auto a = resultOf(first->extractImageFeatures(picture));
        QVERIFY(a);
        // Both engines run the same weights, so the same picture gives the same vector from each.
        QCOMPARE(resultOf(second->extractImageFeatures(picture)), a);
    }

    // The inference process dying between two embeddings costs the engine nothing: the
    // next embedding runs in a new one.
    void embeddingAfterTheInferenceProcessDied()
    {
        ResourceSandbox resources;
        auto service = loadedService(
            resources, {{"tiny_vision_dict.pt", kVision}, {"tiny_text_tensor.pt", kText}});
        QVERIFY(service && service->modelsLoaded());
        const QImage picture = filled(300, 200, Qt::darkYellow);
        const auto before = resultOf(service->extractImageFeatures(picture));
        QVERIFY(before);
        // The process id is known only because an embedding has already run; SIGKILL cannot be
        // caught, so the helper dies without any cleanup.
        const std::optional<pid_t> helper = orv::ml::InferenceProcess::shared().processId();
        QVERIFY(helper);
        QCOMPARE(::kill(*helper, SIGKILL), 0);
        QVERIFY(waitUntilDead(*helper));
        // The vector after the restart equals the one before, and text embedding works too, so
        // both encoders are loaded again in the new process.
        QCOMPARE(resultOf(service->extractImageFeatures(picture)), before);
        QVERIFY(resultOf(service->extractTextFeatures("a cat")));
    }

    // Closing a window while its engine encodes (the predefined tags right after a load,
    // a search, an embedding request): what was asked ends cancelled, and the work that
    // was still running on the pools delivers nothing to the destroyed engine.
    void destroyedWhileEncoding()
    {
        // Ten rounds with waits of 0, 1 and 2 ms (round % 3), so the engine is destroyed at
        // different points of the tag encoding, the four text and four image requests, and the
        // search.
        for (int round = 0; round < 10; ++round) {
            ResourceSandbox resources;
            auto service = loadedService(
                resources, {{"tiny_vision_dict.pt", kVision}, {"tiny_text_tensor.pt", kText}});
            QVERIFY(service && service->modelsLoaded());
            QList<QFuture<std::optional<std::vector<float>>>> asked;
            for (int i = 0; i < 4; ++i) {
                asked << service->extractTextFeatures(QStringLiteral("cat %1").arg(i));
                asked << service->extractImageFeatures(filled(64, 48, Qt::blue));
            }
            QFuture<QList<SearchResult>> searching = service->search(QStringLiteral("cat"), 5);
            QTest::qWait(round % 3);
            service.reset();
            // waitForFuture with its default timeout must see every future finish; any future
            // still pending after the engine is gone would fail here.
            for (const auto& future : asked)
                QVERIFY(waitForFuture(future));
            QVERIFY(waitForFuture(searching));
            // Whatever had not been delivered is cancelled, not left waiting.
            QTest::qWait(20);
        }
    }

    void notLoaded()
    {
        ResourceSandbox resources;
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        LogCapture log;
        // Without a load, both calls fail at once and each logs one line, in call order.
        QVERIFY(!resultOf(service.extractImageFeatures(filled(10, 10, Qt::red), QString("x.jpg"))));
        QVERIFY(!resultOf(service.extractTextFeatures("cat")));
        QCOMPARE(log.lines(), QStringList({"❌ Models not loaded", "❌ Models not loaded"}));
    }

    void imageEmbedding_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<std::vector<float>>("expected"); // empty: a unit vector of 16
        QTest::addColumn<QString>("normLine");            // empty: not checked
        QTest::newRow("dictionary output")
            << "tiny_vision_dict.pt" << std::vector<float>{} << QString();
        QTest::newRow("bare tensor output")
            << "tiny_vision_tensor.pt" << std::vector<float>{} << QString();
        // Non-finite values come out as 0, and the rest are divided by the norm: a logged norm of
        // 5.0 gives 0.6 and 0.8, the values that come back.
        QTest::newRow("non-finite values cleaned")
            << "const_vision_nonfinite.pt" << std::vector<float>{0, 0, 0.6f, 0.8f}
            << "📏 特征向量L2范数: 5.0, min=0.0, max=0.8, head=[0.0, 0.0, 0.6, 0.8]";
        // An all-zero output has norm 0 and is returned unchanged rather than divided.
        QTest::newRow("all zero returned as is")
            << "const_vision_zero.pt" << std::vector<float>{0, 0, 0}
            << "📏 特征向量L2范数: 0.0, min=0.0, max=0.0, head=[0.0, 0.0, 0.0]";
        // An empty output logs only the norm, with no min, max or head, and comes back as an empty
        // vector.
        QTest::newRow("empty output")
            << "const_vision_empty.pt" << std::vector<float>{} << "📏 特征向量L2范数: 0.0";
    }
    void imageEmbedding()
    {
        QFETCH(QString, fixture);
        QFETCH(std::vector<float>, expected);
        QFETCH(QString, normLine);
        ResourceSandbox resources;
        auto service =
            loadedService(resources, {{fixture, kVision}, {"tiny_text_tensor.pt", kText}});
        QVERIFY(service && service->modelsLoaded());

        LogCapture log;
        const std::optional<std::vector<float>> named = resultOf(service->extractImageFeatures(
            filled(300, 200, QColor(200, 120, 40)), QString("IMG_1.jpg")));
        QVERIFY(named);
        const QStringList lines = log.lines();
        // Each image embedding writes two lines: the success line with its dimension, then the
        // norm line.
        QCOMPARE(lines.size(), 2);
        const bool emptyOutput = fixture == "const_vision_empty.pt";
        // Rows with no expected vector, other than the empty output, must give a 16-value unit
        // vector.
        if (expected.empty() && !emptyOutput) {
            QCOMPARE(named->size(), size_t(16));
            QVERIFY(std::abs(norm(*named) - 1.0f) < 1e-5f);
            QVERIFY(lines[1].startsWith("📏 特征向量L2范数: ") && lines[1].contains(", head=["));
        } else {
            QCOMPARE(*named, expected);
            QCOMPARE(lines[1], normLine);
        }
        // The file name appears in brackets only when one is passed; the unnamed call's line below
        // leaves it out.
        QCOMPARE(lines[0],
                 QString("✅ 图像特征提取成功 [IMG_1.jpg]，特征维度: %1").arg(named->size()));

        log.clear();
        const auto unnamed =
            resultOf(service->extractImageFeatures(filled(300, 200, QColor(200, 120, 40))));
        // The name affects only the log line; the same picture gives the same vector.
        QCOMPARE(unnamed, named);
        QCOMPARE(log.lines().first(),
                 QString("✅ 图像特征提取成功，特征维度: %1").arg(named->size()));
    }

    void imageEmbeddingFailures()
    {
        ResourceSandbox resources;
        auto service = loadedService(
            resources, {{"const_vision_wrong_output.pt", kVision}, {"tiny_text_tensor.pt", kText}});
        QVERIFY(service && service->modelsLoaded());
        LogCapture log;
        // The wrong-output fixture loads, but its prediction has no image_features, so it fails
        // after inference; a null QImage fails earlier, in preprocessing.
        QVERIFY(!resultOf(service->extractImageFeatures(filled(50, 50, Qt::red))));
        QVERIFY(!resultOf(service->extractImageFeatures(QImage())));
        QCOMPARE(log.lines(), QStringList({"❌ Failed to get image_features from prediction",
                                           "❌ Failed to preprocess image"}));
    }

    void textEmbedding_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("firstIds");
        QTest::addColumn<std::vector<float>>("expected"); // empty: a unit vector of 16
        QTest::addColumn<QString>("normLine");
        // An empty text still gets the two ids written for "[CLS]" and "[SEP]", 101 and 102,
        // followed by padding zeros.
        QTest::newRow("chinese family, empty text")
            << "tiny_text_tensor.pt" << true << ""
            << "[101, 102, 0, 0, 0, 0, 0, 0, 0, 0]" << std::vector<float>{} << QString();
        QTest::newRow("clip family, empty text")
            << "tiny_text_tensor.pt" << false << ""
            << "[49406, 49407, 0, 0, 0, 0, 0, 0, 0, 0]" << std::vector<float>{} << QString();
        // "a cat" gives 320 for "a</w>" and 1000 for "Ġcat" between the two bracketing ids.
        QTest::newRow("32-bit ids")
            << "tiny_text_int32_dict.pt" << false << "a cat"
            << "[49406, 320, 1000, 49407, 0, 0, 0, 0, 0, 0]" << std::vector<float>{} << QString();
        // Here the norm line reports the values before division, 3.0 and -4.0 with norm 5.0, while
        // the vector returned holds 3/5 = 0.6 and -4/5 = -0.8.
        QTest::newRow("non-finite values cleaned")
            << "const_text_nonfinite.pt" << false << "cat"
            << "[49406, 2368, 49407, 0, 0, 0, 0, 0, 0, 0]" << std::vector<float>{0, 0, 0.6f, -0.8f}
            << "📏 特征向量L2范数: 5.0, min=-4.0, max=3.0, head=[0.0, 0.0, 3.0, -4.0]";
        QTest::newRow("all zero") << "const_text_zero.pt" << false << "cat"
                                  << "[49406, 2368, 49407, 0, 0, 0, 0, 0, 0, 0]"
                                  << std::vector<float>{0, 0}
                                  << "📏 特征向量L2范数: 0.0, min=0.0, max=0.0, head=[0.0, 0.0]";
    }
    void textEmbedding()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QFETCH(QString, firstIds);
        QFETCH(std::vector<float>, expected);
        QFETCH(QString, normLine);
        ResourceSandbox resources;
        // Both encoders come from the same family, so the load succeeds and the Chinese rows
        // really run on the Chinese vocabulary.
        const QString textName = chinese ? kChineseText : kText;
        const QString visionName = chinese ? kChineseVision : kVision;
        auto service = loadedService(
            resources, {{"tiny_vision_dict.pt", visionName}, {fixture, textName}}, chinese);
        QVERIFY(service && service->modelsLoaded());

        LogCapture log;
        const auto vector = resultOf(service->extractTextFeatures(text));
        QVERIFY(vector);
        const QStringList lines = log.lines();
        // Each text embedding writes six lines: the text, the first ten ids, all ids, the first
        // ten mask values, success, and the norm.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], "🔤 开始处理文本: '" + text + "'");
        QCOMPARE(lines[1], "📝 分词结果 - input_ids前10个: " + firstIds);
        QVERIFY(lines[2].startsWith("🧾 token_ids(全部): ["));
        // The full id list has 77 entries whatever the text, so every input is padded or cut to
        // that length.
        QCOMPARE(lines[2].count(", ") + 1, 77);
        // The first two mask entries are 1 even for an empty text, matching the two bracketing
        // ids.
        QVERIFY(lines[3].startsWith("👁️ attention_mask前10个: [1, 1, "));
        QCOMPARE(lines[4], QString("✅ 文本特征提取成功，特征维度: %1").arg(vector->size()));
        if (expected.empty()) {
            QCOMPARE(vector->size(), size_t(16));
            QVERIFY(std::abs(norm(*vector) - 1.0f) < 1e-5f);
        } else {
            QCOMPARE(*vector, expected);
            QCOMPARE(lines[5], normLine);
        }
    }

    // The ids follow the family of the text encoder that was loaded, not the interface
    // language: a Chinese interface running the other family's encoders uses its vocabulary.
    void vocabularyFollowsTheLoadedTextEncoder()
    {
        ResourceSandbox resources;
        auto service = loadedService(
            resources, {{"tiny_vision_dict.pt", kVision}, {"tiny_text_tensor.pt", kText}},
            /*chinese=*/true);
        QVERIFY(service && service->modelsLoaded());
        // The interface is Chinese, but only the other family's files exist, so that family loads.
        QCOMPARE(service->textModelFamily(), std::optional(Family::Clip));
        LogCapture log;
        // Upper case makes no difference to the ids here: "A cat" gives 320 and 1000, the same as
        // "a cat" does.
        QVERIFY(resultOf(service->extractTextFeatures("A cat")));
        QCOMPARE(log.lines().value(1),
                 "📝 分词结果 - input_ids前10个: [49406, 320, 1000, 49407, 0, 0, 0, 0, 0, 0]");
    }

    void preprocessFillsAndCropsUpright()
    {
        // Red over blue: the top of the picture must be the first row the encoder reads.
        QImage image(224, 224, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter(&image).fillRect(0, 0, 224, 112, Qt::red);
        // A 224 x 224 picture needs no resizing, so red rows 0 to 111 and blue rows 112 to 223 map
        // one to one, and the boundary rows 111 and 112 are checked exactly.
        const auto tensor = ChineseClipService::preprocessImage(image);
        QVERIFY(tensor);
        QCOMPARE(tensor->shape, (std::vector<int64_t>{1, 3, 224, 224}));
        // 1.9303 is the red channel at full intensity and -1.4802 the blue channel at zero, the
        // same values preprocessChannelValues checks for white and black; -1.7923 at the bottom
        // right shows no red there.
        QVERIFY(std::abs(channelAt(*tensor, 0, 0, 0) - 1.9303f) < 1e-3f);
        QVERIFY(std::abs(channelAt(*tensor, 2, 0, 0) + 1.4802f) < 1e-3f);
        QVERIFY(std::abs(channelAt(*tensor, 0, 111, 100) - 1.9303f) < 1e-3f);
        QVERIFY(std::abs(channelAt(*tensor, 2, 112, 100) - 2.1459f) < 1e-3f);
        QVERIFY(std::abs(channelAt(*tensor, 0, 223, 223) + 1.7923f) < 1e-3f);
    }

    void preprocessAspectFill_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("horizontalBands");
        // Three bands, the outer ones a quarter each: after aspect fill only the middle
        // band (green) is left.
        QTest::newRow("448 x 224 loses its left and right quarters") << QSize(448, 224) << false;
        QTest::newRow("224 x 448 loses its top and bottom quarters") << QSize(224, 448) << true;
        QTest::newRow("1600 x 800") << QSize(1600, 800) << false;
    }
    void preprocessAspectFill()
    {
        QFETCH(QSize, size);
        QFETCH(bool, horizontalBands);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        QPainter painter(&image);
        if (horizontalBands) {
            painter.fillRect(0, 0, size.width(), size.height() / 4, Qt::red);
            painter.fillRect(0, size.height() * 3 / 4, size.width(), size.height() / 4, Qt::blue);
        } else {
            painter.fillRect(0, 0, size.width() / 4, size.height(), Qt::red);
            painter.fillRect(size.width() * 3 / 4, 0, size.width() / 4, size.height(), Qt::blue);
        }
        painter.end();
        const auto tensor = ChineseClipService::preprocessImage(image);
        QVERIFY(tensor);
        // Full green after normalization is (1 - 0.4578275) / 0.2613026, about 2.0749, which is
        // the green value of the white row.
        const float greenG = (1.0f - 0.4578275f) / 0.2613026f;
        // The crop keeps the middle half of the longer side, from a quarter to three quarters,
        // which is exactly the green band, so even the corners must be green. A red value below
        // -1.7 rules out any red band showing, and the 0.05 margin allows for resampling.
        for (const QPoint p :
             {QPoint(2, 2), QPoint(221, 2), QPoint(2, 221), QPoint(221, 221), QPoint(112, 112)}) {
            QVERIFY2(std::abs(channelAt(*tensor, 1, p.y(), p.x()) - greenG) < 0.05f,
                     qPrintable(QString("green at %1,%2").arg(p.x()).arg(p.y())));
            QVERIFY(channelAt(*tensor, 0, p.y(), p.x()) < -1.7f);
        }
    }

    void preprocessEnlargesSmallImages()
    {
        // 112 x 112, red left half, blue right half: twice the size, the halves stay halves.
        QImage image(112, 112, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter(&image).fillRect(0, 0, 56, 112, Qt::red);
        // 112 doubles to 224, so the red columns 0 to 55 become 0 to 111; x 100 must be red and x
        // 124 blue.
        const auto tensor = ChineseClipService::preprocessImage(image);
        QVERIFY(tensor);
        QVERIFY(std::abs(channelAt(*tensor, 0, 100, 100) - 1.9303f) < 1e-3f);
        QVERIFY(std::abs(channelAt(*tensor, 2, 100, 124) - 2.1459f) < 1e-3f);
    }

    void preprocessChannelValues_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QVector<float>>("expected");
        QTest::newRow("white") << QColor(Qt::white) << QVector<float>{1.9303f, 2.0749f, 2.1459f};
        QTest::newRow("black") << QColor(Qt::black) << QVector<float>{-1.7923f, -1.7521f, -1.4802f};
        // Transparent has colour channels 0 and is expected to give black's values, so alpha is
        // not blended toward a light background.
        QTest::newRow("transparent reads as black")
            << QColor(Qt::transparent) << QVector<float>{-1.7923f, -1.7521f, -1.4802f};
    }
    void preprocessChannelValues()
    {
        QFETCH(QColor, color);
        QFETCH(QVector<float>, expected);
        const auto tensor = ChineseClipService::preprocessImage(filled(224, 224, color));
        QVERIFY(tensor);
        // Checking two opposite corners shows the whole plane holds the value, not just one pixel.
        for (int c = 0; c < 3; ++c)
            for (const QPoint p : {QPoint(0, 0), QPoint(223, 223)})
                QVERIFY(std::abs(channelAt(*tensor, c, p.y(), p.x()) - expected[c]) < 1e-3f);
    }

    // A null image yields no tensor instead of a tensor of zeros.
    void preprocessRejectsEmptyImages() { QVERIFY(!ChineseClipService::preprocessImage(QImage())); }

    void cosineSimilarity_data()
    {
        QTest::addColumn<std::vector<float>>("a");
        QTest::addColumn<std::vector<float>>("b");
        QTest::addColumn<float>("expected");
        QTest::newRow("itself") << std::vector<float>{0.3f, -2.0f, 5.0f}
                                << std::vector<float>{0.3f, -2.0f, 5.0f} << 1.0f;
        QTest::newRow("orthogonal") << std::vector<float>{1, 0} << std::vector<float>{0, 1} << 0.0f;
        // {3, 0} and {-2, 0} give -1, so the lengths are divided out: 3 * -2 / (3 * 2) = -1.
        QTest::newRow("not unit length")
            << std::vector<float>{3, 0} << std::vector<float>{-2, 0} << -1.0f;
        // Mismatched lengths, a zero vector and empty input each give 0 rather than an error or
        // NaN.
        QTest::newRow("different lengths")
            << std::vector<float>{1, 0} << std::vector<float>{1, 0, 0} << 0.0f;
        QTest::newRow("zero vector")
            << std::vector<float>{1, 2} << std::vector<float>{0, 0} << 0.0f;
        QTest::newRow("empty") << std::vector<float>{} << std::vector<float>{} << 0.0f;
    }
    void cosineSimilarity()
    {
        QFETCH(std::vector<float>, a);
        QFETCH(std::vector<float>, b);
        QFETCH(float, expected);
        // The result must match within 1e-6 for every row.
        QVERIFY(std::abs(ChineseClipService::cosineSimilarity(a, b) - expected) < 1e-6f);
    }

    void thumbnailLocation()
    {
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        const QString file = m_home.filePath("photos/IMG_1.jpg");
        const auto url = service.thumbnailURL(QUrl::fromLocalFile(file));
        QVERIFY(url);
        // thumbnailURL gives the cache path for the file with false, and only computes it: the
        // thumbnail's directory does not exist afterwards.
        QCOMPARE(url->toLocalFile(), ThumbnailCache::thumbnailPathFor(file, false));
        QVERIFY(!QFileInfo::exists(QFileInfo(url->toLocalFile()).absolutePath()));
    }

    void cachedThumbnailIsUsed()
    {
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        const QString file = m_home.filePath("photos/cached.jpg");
        // The photo itself is never created, so a result of 64 x 48 can only come from the
        // thumbnail written at the path given with true.
        const QString cached = ThumbnailCache::thumbnailPathFor(file, true);
        QVERIFY(filled(64, 48, Qt::red).save(cached, "JPEG"));
        const auto image = resultOf(service.loadImageForFeatures(QUrl::fromLocalFile(file)));
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(64, 48));
    }

    // An unreadable cached thumbnail is replaced by the shared generator's upright one.
    void brokenThumbnailIsRemade()
    {
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        const QString file = m_home.filePath("photos/remade.png");
        QDir().mkpath(QFileInfo(file).absolutePath());
        QImage photo(1200, 600, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        QPainter(&photo).fillRect(0, 0, 1200, 300, Qt::red);
        QVERIFY(photo.save(file, "PNG"));
        const QString cached = ThumbnailCache::thumbnailPathFor(file, true);
        QFile broken(cached);
        // Bytes that are not an image sit at the cached path; loading must reject them and make
        // the thumbnail again from the photo.
        QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a jpeg") > 0);
        broken.close();

        const auto image = resultOf(service.loadImageForFeatures(QUrl::fromLocalFile(file)));
        QVERIFY(image);
        // The 1200 x 600 photo comes back as 800 x 400 with red on top and blue below, and the
        // stored thumbnail is rewritten at that size.
        QCOMPARE(image->size(), QSize(800, 400));
        QVERIFY(qRed(image->pixel(400, 10)) > 200 && qBlue(image->pixel(400, 390)) > 200);
        QImage stored;
        QVERIFY(stored.load(cached));
        QCOMPARE(stored.size(), QSize(800, 400));
    }

    // A photo stored sideways with an orientation tag is embedded the way it is seen.
    void orientedPhotoIsEmbeddedUpright()
    {
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        const QString file = m_home.filePath("photos/sideways.jpg");
        QDir().mkpath(QFileInfo(file).absolutePath());
        QImage stored(1200, 600, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        QPainter(&stored).fillRect(0, 0, 1200, 300, Qt::red);
        QVERIFY(stored.save(file, "JPEG"));
        QVERIFY(setOrientation(file, 6));
        // Reading the tag back through ThumbnailCache confirms the value 6 that loading will act
        // on.
        QCOMPARE(ThumbnailCache::imageOrientation(file), quint32(6));

        const auto image = resultOf(service.loadImageForFeatures(QUrl::fromLocalFile(file)));
        QVERIFY(image);
        // Turned a quarter clockwise: the stored top (red) is now on the right.
        QCOMPARE(image->size(), QSize(400, 800));
        // After turning, x 390 is the right edge and holds the stored top (red), and x 10 is the
        // left edge and holds blue.
        QVERIFY(qRed(image->pixel(390, 400)) > 200 && qBlue(image->pixel(10, 400)) > 200);
        QImage cached;
        // The upright picture is also what gets cached, at 400 x 800.
        QVERIFY(cached.load(ThumbnailCache::thumbnailPathFor(file)));
        QCOMPARE(cached.size(), QSize(400, 800));
    }

    void unreadableFileGivesNoImage()
    {
        ChineseClipService service(EmbeddingStore::shared());
        service.setThumbnailSource(cacheThumbnailSource());
        const QString file = m_home.filePath("photos/missing.jpg");
        // A file that does not exist, with no cached thumbnail, gives an empty result instead of
        // an error.
        QVERIFY(!resultOf(service.loadImageForFeatures(QUrl::fromLocalFile(file))));
    }

    // The engine takes its pictures only from the source it was handed, never from the
    // cache on its own: without a source a cached photo gives nothing.
    void picturesComeOnlyFromTheSource()
    {
        const QString file = m_home.filePath("photos/sourced.jpg");
        QVERIFY(filled(64, 48, Qt::red).save(ThumbnailCache::thumbnailPathFor(file, true), "JPEG"));
        // With no source set, thumbnailURL, loadImageForFeatures and makeFeatureThumbnail all give
        // nothing, even though a cached thumbnail exists for the file.
        ChineseClipService bare(EmbeddingStore::shared());
        QVERIFY(!bare.thumbnailURL(QUrl::fromLocalFile(file)));
        QVERIFY(!resultOf(bare.loadImageForFeatures(QUrl::fromLocalFile(file))));
        QVERIFY(!resultOf(bare.makeFeatureThumbnail(QUrl::fromLocalFile(file))));

        ChineseClipService service(EmbeddingStore::shared());
        QStringList asked;
        std::mutex mutex;
        // The source is a path function, here one giving a path that cannot exist, and a loader;
        // so the image must come from the loader.
        service.setThumbnailSource(
            {[](const QString&) { return QStringLiteral("/nonexistent/thumbnail.jpg"); },
             [&](const QString& filePath) -> std::optional<QImage> {
                 // The loader can be called from worker threads, so appending to asked is guarded.
                 std::lock_guard<std::mutex> lock(mutex);
                 asked << filePath;
                 return filled(10, 7, Qt::green);
             }});
        const auto image = resultOf(service.loadImageForFeatures(QUrl::fromLocalFile(file)));
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(10, 7));
        // The loader is called exactly once, with the local file path of the photo.
        QCOMPARE(asked, QStringList{file});
    }
};

// Creates the application object and runs every private slot of the test class, in declaration
// order.
QTEST_MAIN(TestChineseClipService)
#include "tst_chineseclipservice.moc"

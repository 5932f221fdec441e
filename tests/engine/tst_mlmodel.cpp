/*
 * Checks orv::ml::Model, which loads model files into a shared helper inference process
 * (InferenceProcess) and runs predictions there. Model::load takes an output name plus warm-up
 * inputs, and both load and predict return either a value or an error QString; predict can also
 * report a FailureCause. The tests cover output formats, integer widths and padding of text
 * inputs, error reporting, and that the test process maps no inference libraries. They also cover
 * file sharing between holders, the helper's thread environment and BLAS. Several tests kill or
 * stop the helper by its pid and check that the next call starts a new one, logging kHelperEnded
 * once.
 */
#include "EngineFixtures.h"
#include "LogCapture.h"
#include "platform/ml/InferenceProcess.h"
#include "platform/ml/Model.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <future>

using orv::ml::Model;
using orv::ml::NamedTensors;
using orv::ml::Tensor;

namespace {

QString fixture(const QString& name)
{
    // ORVANTA_SOURCE_DIR is pasted in at compile time, so fixtures are read from the source tree,
    // not the build folder.
    return QStringLiteral(ORVANTA_SOURCE_DIR "/tests/fixtures/models/") + name;
}

// Builds a single 1x3x224x224 image whose every pixel has the same value.
NamedTensors pixelInputs(float value)
{
    return {{"pixel_values",
             Tensor::floats({1, 3, 224, 224}, std::vector<float>(3 * 224 * 224, value))}};
}

// Builds a text input padded to 77 positions, with zeros in the ids and the mask. For example, {a,
// b} gives ids [a, b, 0 x75] and mask [1, 1, 0 x75]; more than 77 ids would be cut to 77.
NamedTensors textInputs(std::vector<int32_t> ids)
{
    std::vector<int32_t> mask(ids.size(), 1);
    ids.resize(77, 0);
    mask.resize(77, 0);
    return {{"input_ids", Tensor::int32s({1, 77}, std::move(ids))},
            {"attention_mask", Tensor::int32s({1, 77}, std::move(mask))}};
}

// The same ids without padding: as long as the text.
NamedTensors unpaddedTextInputs(std::vector<int32_t> ids)
{
    const int64_t length = int64_t(ids.size());
    return {{"input_ids", Tensor::int32s({1, length}, std::move(ids))},
            {"attention_mask", Tensor::int32s({1, length}, std::vector<int32_t>(length, 1))}};
}

// Computed in double precision. It returns 0 for vectors of different sizes or with a zero norm,
// so an empty output from a failed prediction never passes a similarity check.
double cosine(const std::vector<float>& a, const std::vector<float>& b)
{
    double dot = 0.0, normA = 0.0, normB = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        dot += double(a[i]) * b[i];
        normA += double(a[i]) * a[i];
        normB += double(b[i]) * b[i];
    }
    return a.size() == b.size() && normA > 0 && normB > 0 ? dot / std::sqrt(normA * normB) : 0.0;
}

// Warns and returns nullptr on any load error, so tests can simply QVERIFY the pointer.
std::unique_ptr<Model> loadOrFail(const QString& file, const QString& output,
                                  const NamedTensors& warmUp)
{
    Model::LoadResult result = Model::load(fixture(file), {output, warmUp});
    if (auto* error = std::get_if<QString>(&result)) {
        qWarning("%s", qPrintable(*error));
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Model>>(result));
}

// Returns an empty vector when prediction fails, the named output is absent, or its data are not
// floats; size checks then catch all three cases.
std::vector<float> outputOf(Model& model, const NamedTensors& inputs, const QString& name)
{
    Model::PredictResult result = model.predict(inputs);
    if (auto* error = std::get_if<QString>(&result)) {
        qWarning("%s", qPrintable(*error));
        return {};
    }
    const Tensor* tensor = orv::ml::findTensor(std::get<NamedTensors>(result), name);
    if (!tensor || !std::holds_alternative<std::vector<float>>(tensor->data))
        return {};
    return std::get<std::vector<float>>(tensor->data);
}

// The slow fixture spins for as many steps as its first pixel says.
NamedTensors slowInputs(float steps)
{
    // Only the first value is set, and all other pixels stay zero.
    std::vector<float> values(3 * 224 * 224, 0.0f);
    values[0] = steps;
    return {{"pixel_values", Tensor::floats({1, 3, 224, 224}, std::move(values))}};
}

pid_t helperPid()
{
    // Returns -1 when no helper is running.
    return orv::ml::InferenceProcess::shared().processId().value_or(-1);
}

int filesRead()
{
    // Returns -1 when no status can be obtained, so a before/after comparison fails visibly.
    const std::optional<orv::ml::InferenceStatus> status = orv::ml::inferenceStatus();
    return status ? status->filesRead : -1;
}

// The line logged when the helper process dies; tests count it to prove it appears once per death.
const QString kHelperEnded = QStringLiteral("⚠️ 推理进程已退出");

} // namespace

class TestMlModel : public QObject {
    Q_OBJECT

private slots:
    // A dictionary output and a bare tensor output of the same weights read the same.
    void dictionaryAndBareTensorOutputs()
    {
        // Both are warmed up on a black image; the same inputs must give identical 16-value
        // outputs.
        auto dict = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        auto bare = loadOrFail("tiny_vision_tensor.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(dict && bare);
        const std::vector<float> a = outputOf(*dict, pixelInputs(0.5f), "image_features");
        const std::vector<float> b = outputOf(*bare, pixelInputs(0.5f), "image_features");
        QCOMPARE(a.size(), size_t(16));
        QCOMPARE(a, b);
        // A different input must change the output, so equality is not a constant result.
        QVERIFY(a != outputOf(*dict, pixelInputs(-0.5f), "image_features"));
    }

    // One file takes 64-bit ids, the other only 32-bit ones; both are fed the same ids.
    void integerInputsFollowTheFile()
    {
        // Both files get the same int32 ids, so the conversion to each file's integer width
        // happens inside Model.
        auto int64File =
            loadOrFail("tiny_text_tensor.pt", "text_features", textInputs({49406, 49407}));
        auto int32File =
            loadOrFail("tiny_text_int32_dict.pt", "text_features", textInputs({49406, 49407}));
        QVERIFY(int64File && int32File);
        const NamedTensors inputs = textInputs({49406, 320, 2368, 49407});
        const std::vector<float> a = outputOf(*int64File, inputs, "text_features");
        QCOMPARE(a.size(), size_t(16));
        QCOMPARE(outputOf(*int32File, inputs, "text_features"), a);
    }

    // The helper runs a text encoder on the tokens alone when its load showed that the
    // padding changes nothing; the vectors are those of the padded input either way.
    void paddedTextReadsAsTheTokensAlone_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<std::vector<int32_t>>("ids");
        // longest fills 76 of the 77 positions, leaving one padding slot, and full fills all 77
        // with no padding.
        const std::vector<int32_t> longest = [] {
            std::vector<int32_t> ids(76, 320);
            ids.front() = 49406;
            ids.back() = 49407;
            return ids;
        }();
        std::vector<int32_t> full = longest;
        full.push_back(49407);
        for (const char* file : {"tiny_text_tensor.pt", "tiny_text_int32_dict.pt"}) {
            const QByteArray name(file);
            QTest::newRow(name + " one token") << QString(file) << std::vector<int32_t>{49406};
            QTest::newRow(name + " four tokens")
                << QString(file) << std::vector<int32_t>{49406, 320, 2368, 49407};
            QTest::newRow(name + " one padding position") << QString(file) << longest;
            QTest::newRow(name + " no padding") << QString(file) << full;
        }
    }
    void paddedTextReadsAsTheTokensAlone()
    {
        QFETCH(QString, file);
        QFETCH(std::vector<int32_t>, ids);
        // Each row loads the model afresh with the same short warm-up text.
        auto model = loadOrFail(file, "text_features", textInputs({49406, 49407}));
        QVERIFY(model);
        const std::vector<float> padded = outputOf(*model, textInputs(ids), "text_features");
        const std::vector<float> alone = outputOf(*model, unpaddedTextInputs(ids), "text_features");
        QCOMPARE(padded.size(), size_t(16));
        // The cosine is printed to 9 digits when it falls short.
        QVERIFY2(cosine(padded, alone) >= 0.999999,
                 qPrintable(QString::number(cosine(padded, alone), 'f', 9)));
        // The per-element tolerance scales with magnitude: for alone[i] = 2 it allows 3e-5.
        for (size_t i = 0; i < padded.size(); ++i)
            QVERIFY(std::abs(padded[i] - alone[i]) <= 1e-5f * (1.0f + std::abs(alone[i])));
    }

    // An encoder that reads its padding keeps it, and one traced for 77 tokens still loads
    // and runs on padded texts although it takes no shorter input.
    void encodersThatNeedThePaddingKeepIt()
    {
        const std::vector<int32_t> ids{49406, 320, 2368, 49407};
        auto unmasked =
            loadOrFail("tiny_text_unmasked.pt", "text_features", textInputs({49406, 49407}));
        QVERIFY(unmasked);
        const std::vector<float> padded = outputOf(*unmasked, textInputs(ids), "text_features");
        const std::vector<float> alone =
            outputOf(*unmasked, unpaddedTextInputs(ids), "text_features");
        QCOMPARE(padded.size(), size_t(16));
        QCOMPARE(alone.size(), size_t(16));
        // This encoder's output depends on the padding, so padded and unpadded inputs must differ.
        QVERIFY(cosine(padded, alone) < 0.999);

        auto fixed =
            loadOrFail("tiny_text_fixed_length.pt", "text_features", textInputs({49406, 49407}));
        QVERIFY(fixed);
        QCOMPARE(outputOf(*fixed, textInputs(ids), "text_features").size(), size_t(16));
        // The fixed-length encoder accepts only 77 tokens, so the unpadded input must fail with an
        // error text rather than crash.
        QVERIFY(std::holds_alternative<QString>(fixed->predict(unpaddedTextInputs(ids))));
    }

    void failuresBecomeErrorTexts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing") << "no_such_model.pt";
        QTest::newRow("not TorchScript") << "not_a_model.pt";
    }
    void failuresBecomeErrorTexts()
    {
        QFETCH(QString, file);
        // Both a missing file and a file that is not a model must turn into a non-empty error
        // text.
        Model::LoadResult result =
            Model::load(fixture(file), {"image_features", pixelInputs(0.0f)});
        QVERIFY(std::holds_alternative<QString>(result));
        QVERIFY(!std::get<QString>(result).isEmpty());
    }

    // A text encoder given a picture fails its warm-up, so it never counts as loaded.
    void warmUpWithTheWrongInputsFailsTheLoad()
    {
        // The warm-up inputs are run at load, so a text model fed a picture fails to load.
        Model::LoadResult result =
            Model::load(fixture("tiny_text_tensor.pt"), {"text_features", pixelInputs(0.0f)});
        QVERIFY(std::holds_alternative<QString>(result));
    }

    void predictionErrorsDoNotThrow()
    {
        auto model = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(model);
        const NamedTensors wrongShape{
            {"pixel_values", Tensor::floats({1, 3, 2}, {1, 2, 3, 4, 5, 6})}};
        // The cause is preset to ProcessEnded so that reading Other afterwards proves predict
        // wrote it.
        Model::FailureCause cause = Model::FailureCause::ProcessEnded;
        Model::PredictResult result = model->predict(wrongShape, &cause);
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(cause, Model::FailureCause::Other); // the input's fault, not the process's
        // The declared shape needs 150528 values but only 1 is given.
        const NamedTensors inconsistent{{"pixel_values", Tensor::floats({1, 3, 224, 224}, {1.0f})}};
        cause = Model::FailureCause::ProcessEnded;
        QVERIFY(std::holds_alternative<QString>(model->predict(inconsistent, &cause)));
        QCOMPARE(cause, Model::FailureCause::Other);
        // The model still works afterwards.
        QCOMPARE(outputOf(*model, pixelInputs(0.0f), "image_features").size(), size_t(16));
    }

    // The inference runtime and what it drags in live in the helper, never here.
    void thisProcessLoadsNoInferenceRuntime()
    {
        // Reads this process's memory map (Linux /proc) after a model has been loaded, to show the
        // libraries were mapped into the helper, not here.
        auto model = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(model);
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library : {"libtorch", "libc10", "libopencv", "libQt5"})
            QVERIFY2(!mapped.contains(library), library);
    }

    // Every window loads the same encoder files; the helper reads each once and shares it
    // until the last holder lets go.
    void oneFileIsReadOnceForAllItsHolders()
    {
        // filesRead is the helper's count of model files it has read; two loads of one file add 1.
        const int before = filesRead();
        auto first = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        auto second = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(first && second);
        QCOMPARE(filesRead(), before + 1);
        QCOMPARE(outputOf(*second, pixelInputs(0.25f), "image_features"),
                 outputOf(*first, pixelInputs(0.25f), "image_features"));
        // Dropping one holder must leave the shared model usable by the other.
        first.reset();
        QCOMPARE(outputOf(*second, pixelInputs(0.0f), "image_features").size(), size_t(16));
        second.reset();
        auto third = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(third);
        // Once both holders are gone, the file is read again on the next load.
        QCOMPARE(filesRead(), before + 2);
    }

    // A helper killed during a prediction fails that prediction, says so once, and the
    // next call of any model runs in a new helper.
    void helperKilledMidFlight()
    {
        auto slow = loadOrFail("slow_vision.pt", "image_features", pixelInputs(0.0f));
        auto other = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(slow && other);
        const std::vector<float> expected = outputOf(*other, pixelInputs(0.5f), "image_features");
        const pid_t first = helperPid();
        QVERIFY(first > 0);
        LogCapture log;

        // The cause is preset to Other, so ProcessEnded afterwards shows the failure was blamed on
        // the helper's death; the lambda writes cause on the async thread, and get() orders that
        // write before the check.
        Model::FailureCause cause = Model::FailureCause::Other;
        std::future<Model::PredictResult> running =
            std::async(std::launch::async, [&] { return slow->predict(slowInputs(1e9f), &cause); });
        // Still running after 300 ms shows the prediction is in flight when the kill comes.
        QVERIFY(running.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
        QCOMPARE(::kill(first, SIGKILL), 0);
        QVERIFY(running.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        const Model::PredictResult failed = running.get();
        QVERIFY(std::holds_alternative<QString>(failed));
        QVERIFY(!std::get<QString>(failed).isEmpty());
        QCOMPARE(cause, Model::FailureCause::ProcessEnded); // worth asking again
        QCOMPARE(linesStartingWith(log.lines(), kHelperEnded).size(), qsizetype(1));

        // The other model now runs in a new helper and must give the same vector as before the
        // kill.
        QCOMPARE(outputOf(*other, pixelInputs(0.5f), "image_features"), expected);
        QVERIFY(helperPid() > 0 && helperPid() != first);
        QVERIFY(std::holds_alternative<NamedTensors>(slow->predict(slowInputs(3.0f))));
        // Starting the new helper logs no second exit line.
        QCOMPARE(linesStartingWith(log.lines(), kHelperEnded).size(), qsizetype(1));
    }

    // A helper that died while nothing was asked of it is replaced by the next call, which
    // succeeds.
    void helperKilledBetweenCalls()
    {
        auto model = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(model);
        const std::vector<float> expected = outputOf(*model, pixelInputs(0.5f), "image_features");
        const pid_t first = helperPid();
        LogCapture log;
        QCOMPARE(::kill(first, SIGKILL), 0);
        // Waiting for the death first ensures the helper is gone before the next call, not during
        // it.
        QVERIFY(waitUntilDead(first));
        QCOMPARE(outputOf(*model, pixelInputs(0.5f), "image_features"), expected);
        QVERIFY(helperPid() != first);
        QCOMPARE(linesStartingWith(log.lines(), kHelperEnded).size(), qsizetype(1));
    }

    // Its OpenMP threads spin only briefly between operators, then sleep instead of holding
    // on to cores others need; settings in the user's environment are kept.
    void helperThreadsSpinOnlyBriefly()
    {
        // A status must be available before the helper's environment is read through its pid.
        QVERIFY(orv::ml::inferenceStatus());
        QFile environment(QStringLiteral("/proc/%1/environ").arg(helperPid()));
        QVERIFY(environment.open(QIODevice::ReadOnly));
        // The environ file separates variables with NUL bytes.
        const QList<QByteArray> variables = environment.readAll().split('\0');
        const bool policySet = qEnvironmentVariableIsSet("OMP_WAIT_POLICY");
        const bool spinSet = qEnvironmentVariableIsSet("GOMP_SPINCOUNT");
        // Three cases: a user's OMP_WAIT_POLICY is kept, otherwise it is PASSIVE; a user's
        // GOMP_SPINCOUNT is kept; otherwise kHelperSpinCount is set only when the policy was not
        // the user's, and no spin count is added when it was.
        if (policySet)
            QVERIFY(variables.contains("OMP_WAIT_POLICY=" + qgetenv("OMP_WAIT_POLICY")));
        else
            QVERIFY(variables.contains("OMP_WAIT_POLICY=PASSIVE"));
        if (spinSet)
            QVERIFY(variables.contains("GOMP_SPINCOUNT=" + qgetenv("GOMP_SPINCOUNT")));
        else if (!policySet)
            QVERIFY(variables.contains(QByteArray("GOMP_SPINCOUNT=") + orv::ml::kHelperSpinCount));
        else
            QVERIFY(!std::any_of(variables.begin(), variables.end(), [](const QByteArray& v) {
                return v.startsWith("GOMP_SPINCOUNT=");
            }));
    }

    // A helper that stops answering (a deadlock, a stopped process) fails the call that
    // waits on it instead of hanging it, and is replaced by the next call.
    void helperThatStopsAnsweringIsReplaced()
    {
        auto model = loadOrFail("tiny_vision_dict.pt", "image_features", pixelInputs(0.0f));
        QVERIFY(model);
        const std::vector<float> expected = outputOf(*model, pixelInputs(0.5f), "image_features");
        const pid_t first = helperPid();
        LogCapture log;
        // Shortens the wait for an answer to 500 ms so the stopped helper is detected quickly.
        orv::ml::InferenceProcess::shared().setAnswerDeadlineForTesting(500);
        QCOMPARE(::kill(first, SIGSTOP), 0);
        // Waits up to 10 s until every thread of the helper has stopped, so the request cannot be
        // answered.
        QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(first), 10000);
        Model::FailureCause cause = Model::FailureCause::Other;
        const Model::PredictResult stuck = model->predict(pixelInputs(0.5f), &cause);
        // The deadline is restored immediately, before any check can end the test early, so later
        // tests keep the normal deadline.
        orv::ml::InferenceProcess::shared().setAnswerDeadlineForTesting(std::nullopt);
        QVERIFY(std::holds_alternative<QString>(stuck));
        QCOMPARE(cause, Model::FailureCause::ProcessEnded);
        QVERIFY2(std::get<QString>(stuck).contains(QStringLiteral("did not answer in time")),
                 qPrintable(std::get<QString>(stuck)));
        QCOMPARE(linesStartingWith(log.lines(), kHelperEnded).size(), qsizetype(1));

        // The next call starts a new helper and gives the same vector as before.
        QCOMPARE(outputOf(*model, pixelInputs(0.5f), "image_features"), expected);
        QVERIFY(helperPid() > 0 && helperPid() != first);
    }

    void theOpenMPOpenBlasIsLoaded()
    {
        QString library;
        // The library that was found is reported in the failure message.
        const bool optimised = orv::ml::optimisedBlasLoaded(&library);
        QVERIFY2(optimised, qPrintable("BLAS in use: " + library));
    }
};

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestMlModel)
#include "tst_mlmodel.moc"

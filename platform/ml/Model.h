#pragma once

#include "platform/ml/Tensor.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace orv::ml {

// A loaded TorchScript encoder. Its forward takes the named inputs in order and returns
// either a dictionary of named tensors or one tensor, which is reported under the output
// name given at load. Inference runs on the CPU without gradients, in the program's
// inference process (InferenceProcess), which shares one copy of a file's weights among
// all the models loaded from it. Every failure of the runtime, and the end of the
// inference process, becomes an error text; nothing throws. When the inference process
// has been restarted, the next prediction loads the file into the new one first.
class Model {
public:
    struct LoadOptions {
        // The name a forward that returns one bare tensor gives its result.
        QString soleOutputName;
        // Inputs for the warm-up prediction made right after loading; also settles the
        // integer type the file expects for its id inputs.
        NamedTensors warmUpInputs;
    };

    // The model, or the error's description.
    using LoadResult = std::variant<std::unique_ptr<Model>, QString>;
    using PredictResult = std::variant<NamedTensors, QString>;

    static LoadResult load(const QString& path, const LoadOptions& options);

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Why a prediction failed: the inference process ended under it (it died, or stopped
    // answering and was ended), so that the next call, in a new process, may succeed; or
    // anything else.
    enum class FailureCause { ProcessEnded, Other };

    // The outputs, or the error's description, with its cause in `cause` when given. Safe
    // to call from any thread; concurrent predictions of one model run one after another.
    PredictResult predict(const NamedTensors& inputs, FailureCause* cause = nullptr);

    // The file it was loaded from.
    const QString& path() const { return m_path; }

private:
    Model(QString path, LoadOptions options);
    // Loads the file into the running inference process (starting one when needed); the
    // error's description on failure.
    std::optional<QString> loadRemote(FailureCause* cause = nullptr);

    QString m_path;
    LoadOptions m_options;
    std::mutex m_mutex;
    // The model in the inference process of generation m_generation; 0 when none.
    uint64_t m_generation = 0;
    uint64_t m_id = 0;
};

// What the inference process reports about itself; none when it cannot be started.
struct InferenceStatus {
    // True when the BLAS it runs on is the OpenMP OpenBLAS; the reference BLAS makes image
    // embeddings some forty times slower.
    bool optimisedBlas = false;
    QString blasLibrary;
    int modelsHeld = 0; // distinct models loaded now
    int filesRead = 0;  // model files it has read since it started
};
std::optional<InferenceStatus> inferenceStatus();

// True when the inference process runs on the OpenMP OpenBLAS. Fills `library` with the
// BLAS's path.
bool optimisedBlasLoaded(QString* library = nullptr);

} // namespace orv::ml

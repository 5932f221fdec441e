#pragma once

#include "platform/ml/Tensor.h"

#include <QString>
#include <memory>
#include <mutex>
#include <variant>

namespace orv::ml {

// A loaded TorchScript encoder. Its forward takes the named inputs in order and returns
// either a dictionary of named tensors or one tensor, which is reported under the output
// name given at load. Inference runs on the CPU without gradients. Every failure of the
// runtime becomes an error text; nothing throws.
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

    // The outputs, or the error's description. Safe to call from any thread; concurrent
    // predictions of one model run one after another.
    PredictResult predict(const NamedTensors& inputs);

    // The file it was loaded from.
    const QString& path() const { return m_path; }

private:
    struct Impl;
    Model(QString path, std::unique_ptr<Impl> impl);

    QString m_path;
    std::unique_ptr<Impl> m_impl;
    std::mutex m_mutex;
};

// True when the BLAS that the process resolves is an optimised OpenBLAS; the reference
// BLAS makes image embeddings some forty times slower. Fills `library` with its path.
bool optimisedBlasLoaded(QString* library = nullptr);

} // namespace orv::ml

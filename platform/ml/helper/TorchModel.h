#pragma once

#include "platform/ml/InferenceProtocol.h"

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace orv::ml::helper {

// A tensor the helper produced, ready to be laid out in a block.
struct OwnedTensor {
    std::string name;
    wire::DType type = wire::DType::Float32;
    std::vector<int64_t> shape;
    std::vector<char> bytes;
};

// A TorchScript encoder in the helper. Its forward takes the named inputs in order and
// returns a dictionary of named tensors or one tensor, reported under `soleOutputName`.
// Predictions of one model run one after another; every runtime failure becomes a text.
class TorchModel {
public:
    using LoadResult = std::variant<std::unique_ptr<TorchModel>, std::string>;
    using PredictResult = std::variant<std::vector<OwnedTensor>, std::string>;

    static LoadResult load(const std::string& path, const std::string& soleOutputName,
                           const std::vector<wire::TensorView>& warmUpInputs);
    ~TorchModel();

    PredictResult predict(const std::vector<wire::TensorView>& inputs);

    // How the load set the encoder up to run.
    struct Setup {
        bool trimsPadding = false; // texts run without their padding
    };
    Setup setup() const;

private:
    struct Impl;
    explicit TorchModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::mutex m_mutex;
};

// The most threads a prediction uses on an idle machine; beyond it the encoders got no
// faster here (see bench/compare_inference.sh).
constexpr int kUsefulThreads = 4;

// Makes every prediction use exactly `threads` threads (0: the normal rule). For the
// benchmark that compares thread counts.
void setPredictionThreadsForBenchmark(int threads);

// True when the BLAS this process resolves is the OpenMP OpenBLAS; `library` gets its path.
bool optimisedBlasLoaded(std::string* library);

} // namespace orv::ml::helper

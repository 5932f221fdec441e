#include "platform/ml/helper/TorchModel.h"

#include <ATen/Parallel.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <exception>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <torch/script.h>

namespace orv::ml::helper {

namespace {

std::string describe(const std::exception& error)
{
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        return torchError->what_without_backtrace();
    return error.what();
}

c10::ScalarType scalarType(wire::DType type)
{
    switch (type) {
    case wire::DType::Float32:
        return torch::kFloat;
    case wire::DType::Float64:
        return torch::kDouble;
    case wire::DType::Int32:
        return torch::kInt;
    case wire::DType::Int64:
        return torch::kLong;
    }
    return torch::kFloat;
}

bool isInteger(wire::DType type)
{
    return type == wire::DType::Int32 || type == wire::DType::Int64;
}

// A view of the caller's block; nothing is copied unless the type must change.
torch::Tensor toTorch(const wire::TensorView& view, c10::ScalarType integerType)
{
    torch::Tensor tensor = torch::from_blob(const_cast<void*>(view.data), view.shape,
                                            torch::TensorOptions().dtype(scalarType(view.type)));
    if (isInteger(view.type) && tensor.scalar_type() != integerType)
        tensor = tensor.to(integerType);
    return tensor;
}

OwnedTensor fromTorch(std::string name, torch::Tensor tensor)
{
    tensor = tensor.detach().to(torch::kCPU);
    OwnedTensor result;
    result.name = std::move(name);
    switch (tensor.scalar_type()) {
    case torch::kFloat:
        result.type = wire::DType::Float32;
        break;
    case torch::kDouble:
        result.type = wire::DType::Float64;
        break;
    case torch::kInt:
        result.type = wire::DType::Int32;
        break;
    case torch::kLong:
        result.type = wire::DType::Int64;
        break;
    default:
        // Half, bfloat16, bytes and booleans are widened to 32-bit floats.
        tensor = tensor.to(torch::kFloat);
        result.type = wire::DType::Float32;
        break;
    }
    tensor = tensor.contiguous();
    result.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
    const char* begin = static_cast<const char*>(tensor.data_ptr());
    result.bytes.assign(begin, begin + tensor.numel() * tensor.element_size());
    return result;
}

// How close the outputs on the tokens alone must come to the padded ones.
constexpr double kSameDirection = 0.999999; // cosine
constexpr double kSameLength = 1e-5;        // relative difference of the norms

std::atomic<int> g_fixedThreads{0};
// The count last given to at::set_num_threads by any thread; 0 before the first.
std::atomic<int> g_threadsSet{0};

// How many threads one prediction uses: the cores the rest of the system leaves free, and
// no more than kUsefulThreads. An OpenMP team larger than the free cores waits at every
// operator for members that are not running, and a ViT-B/32 embedding then takes seconds
// instead of a tenth of one; a larger team on an idle machine spends what it gains in
// matrix products on waiting at the barriers between the small operators.
int predictionThreads()
{
    if (const int fixed = g_fixedThreads.load())
        return fixed;
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    const int useful = std::min(cores, kUsefulThreads);
    double load[1] = {0.0};
    if (getloadavg(load, 1) != 1)
        return useful;
    return std::clamp(static_cast<int>(cores - load[0] + 0.5), 1, useful);
}

// How many positions of a padded text input carry tokens: the longest run of ones that
// starts each row of "attention_mask", when every row is ones followed only by zeros and
// some padding follows. None otherwise.
std::optional<int64_t> usedLength(const std::vector<wire::TensorView>& inputs)
{
    const auto mask = std::find_if(inputs.begin(), inputs.end(), [](const wire::TensorView& v) {
        return v.name == "attention_mask" && isInteger(v.type) && v.shape.size() == 2;
    });
    if (mask == inputs.end() || mask->shape[0] < 1 || mask->shape[1] < 2)
        return std::nullopt;
    const int64_t rows = mask->shape[0];
    const int64_t length = mask->shape[1];
    const auto at = [&](int64_t i) -> int64_t {
        if (mask->type == wire::DType::Int32)
            return static_cast<const int32_t*>(mask->data)[i];
        return static_cast<const int64_t*>(mask->data)[i];
    };
    if (mask->bytes < size_t(rows * length) * (mask->type == wire::DType::Int32 ? 4 : 8))
        return std::nullopt;
    int64_t used = 0;
    for (int64_t row = 0; row < rows; ++row) {
        int64_t ones = 0;
        while (ones < length && at(row * length + ones) == 1)
            ++ones;
        for (int64_t i = ones; i < length; ++i) {
            if (at(row * length + i) != 0)
                return std::nullopt;
        }
        used = std::max(used, ones);
    }
    if (used < 1 || used >= length)
        return std::nullopt;
    return used;
}

// True when two runs gave the same outputs up to rounding: the same names, types and
// shapes, integers equal, and floating-point outputs of the same direction and length.
bool sameOutputs(const std::vector<OwnedTensor>& a, const std::vector<OwnedTensor>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].shape != b[i].shape ||
            a[i].bytes.size() != b[i].bytes.size())
            return false;
        if (isInteger(a[i].type)) {
            if (a[i].bytes != b[i].bytes)
                return false;
            continue;
        }
        const auto value = [](const OwnedTensor& t, size_t k) -> double {
            if (t.type == wire::DType::Float64)
                return reinterpret_cast<const double*>(t.bytes.data())[k];
            return reinterpret_cast<const float*>(t.bytes.data())[k];
        };
        const size_t count = a[i].bytes.size() /
                             (a[i].type == wire::DType::Float64 ? sizeof(double) : sizeof(float));
        double dot = 0.0, normA = 0.0, normB = 0.0;
        for (size_t k = 0; k < count; ++k) {
            const double x = value(a[i], k);
            const double y = value(b[i], k);
            if (!std::isfinite(x) || !std::isfinite(y))
                return false;
            dot += x * y;
            normA += x * x;
            normB += y * y;
        }
        if (normA == 0.0 || normB == 0.0) {
            if (a[i].bytes != b[i].bytes)
                return false;
            continue;
        }
        normA = std::sqrt(normA);
        normB = std::sqrt(normB);
        if (dot / (normA * normB) < kSameDirection || std::abs(normA - normB) > kSameLength * normA)
            return false;
    }
    return true;
}

bool hasIntegerInput(const std::vector<wire::TensorView>& inputs)
{
    return std::any_of(inputs.begin(), inputs.end(),
                       [](const wire::TensorView& view) { return isInteger(view.type); });
}

} // namespace

struct TorchModel::Impl {
    torch::jit::Module module;
    std::string soleOutputName;
    // The argument names of forward after self; empty when the schema is not readable.
    std::vector<std::string> argumentNames;
    // The integer type the id inputs are converted to; int64 until the file shows it
    // wants another.
    c10::ScalarType integerType = torch::kLong;

    // True once a load has shown that cutting the padding off a text input leaves the
    // outputs as they are (an encoder that masks its padding, or reads its feature at a
    // token before it): the encoder then runs on the tokens alone.
    bool trimsPadding = false;

    std::vector<OwnedTensor> run(const std::vector<wire::TensorView>& inputs)
    {
        const std::optional<int64_t> used = trimsPadding ? usedLength(inputs) : std::nullopt;
        if (!used)
            return run(inputs, std::nullopt);
        try {
            return run(inputs, used);
        } catch (const std::exception&) {
            // The load tried one length only; a length the encoder refuses runs padded.
            return run(inputs, std::nullopt);
        }
    }

    // Runs on the first `used` positions of every input shaped like the attention mask
    // when `used` is set.
    std::vector<OwnedTensor> run(const std::vector<wire::TensorView>& inputs,
                                 std::optional<int64_t> used)
    {
        std::vector<int64_t> maskShape;
        if (used) {
            for (const wire::TensorView& view : inputs) {
                if (view.name == "attention_mask")
                    maskShape = view.shape;
            }
        }
        std::vector<torch::jit::IValue> arguments;
        for (const wire::TensorView* view : ordered(inputs)) {
            torch::Tensor tensor = toTorch(*view, integerType);
            if (used && view->shape == maskShape)
                tensor = tensor.narrow(1, 0, *used).contiguous();
            arguments.emplace_back(std::move(tensor));
        }

        // The OpenMP team belongs to the calling thread, which serves one connection, but
        // libtorch's second pool is one for the process. Setting the count costs
        // milliseconds (that pool is rebuilt and oneDNN's cached kernels dropped), so it is
        // set only when this thread's team or the last count set differs.
        const int threads = predictionThreads();
        const bool poolSizedElsewhere = g_threadsSet.exchange(threads) != threads;
        if (poolSizedElsewhere || at::get_num_threads() != threads)
            at::set_num_threads(threads);
        c10::InferenceMode inferenceMode;
        torch::NoGradGuard noGrad;
        const torch::jit::IValue output = module.forward(std::move(arguments));
        return outputsOf(output);
    }

    // The inputs in the order forward declares them when their names match; otherwise in
    // the order given.
    std::vector<const wire::TensorView*> ordered(const std::vector<wire::TensorView>& inputs) const
    {
        std::vector<const wire::TensorView*> result;
        if (argumentNames.size() == inputs.size()) {
            for (const std::string& name : argumentNames) {
                auto found =
                    std::find_if(inputs.begin(), inputs.end(),
                                 [&](const wire::TensorView& v) { return v.name == name; });
                if (found == inputs.end())
                    break;
                result.push_back(&*found);
            }
            if (result.size() == inputs.size())
                return result;
            result.clear();
        }
        for (const wire::TensorView& view : inputs)
            result.push_back(&view);
        return result;
    }

    std::vector<OwnedTensor> outputsOf(const torch::jit::IValue& output) const
    {
        std::vector<OwnedTensor> result;
        if (output.isTensor()) {
            result.push_back(fromTorch(soleOutputName, output.toTensor()));
        } else if (output.isGenericDict()) {
            for (const auto& entry : output.toGenericDict()) {
                if (entry.key().isString() && entry.value().isTensor())
                    result.push_back(
                        fromTorch(entry.key().toStringRef(), entry.value().toTensor()));
            }
        } else if (output.isTuple() && !output.toTupleRef().elements().empty() &&
                   output.toTupleRef().elements()[0].isTensor()) {
            result.push_back(
                fromTorch(soleOutputName, output.toTupleRef().elements()[0].toTensor()));
        } else {
            throw std::runtime_error(
                "the model returned neither a tensor nor a dictionary of tensors");
        }
        return result;
    }
};

TorchModel::TorchModel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TorchModel::~TorchModel() = default;

TorchModel::LoadResult TorchModel::load(const std::string& path, const std::string& soleOutputName,
                                        const std::vector<wire::TensorView>& warmUpInputs)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "The model file \"" + path + "\" does not exist.";
    try {
        auto impl = std::make_unique<Impl>();
        impl->module = torch::jit::load(path, torch::kCPU);
        impl->module.eval();
        impl->soleOutputName = soleOutputName;
        const c10::FunctionSchema& schema =
            impl->module.get_method("forward").function().getSchema();
        for (size_t i = 1; i < schema.arguments().size(); ++i)
            impl->argumentNames.push_back(schema.arguments()[i].name());

        if (!warmUpInputs.empty()) {
            // A file traced with 32-bit ids rejects 64-bit ones (and the other way round);
            // the warm-up finds out which it takes.
            std::vector<OwnedTensor> padded;
            try {
                padded = impl->run(warmUpInputs);
            } catch (const std::exception&) {
                if (!hasIntegerInput(warmUpInputs))
                    throw;
                impl->integerType = torch::kInt;
                padded = impl->run(warmUpInputs);
            }
            // Most of a text input is padding. Whether the encoder can do without it is
            // tried once here, on the warm-up text, against the padded run.
            if (const std::optional<int64_t> used = usedLength(warmUpInputs)) {
                try {
                    impl->trimsPadding = sameOutputs(padded, impl->run(warmUpInputs, used));
                } catch (const std::exception&) {
                    // A file traced for one length takes no other.
                }
            }
        }
        return std::unique_ptr<TorchModel>(new TorchModel(std::move(impl)));
    } catch (const std::exception& error) {
        return describe(error);
    }
}

TorchModel::PredictResult TorchModel::predict(const std::vector<wire::TensorView>& inputs)
{
    std::lock_guard lock(m_mutex);
    try {
        return m_impl->run(inputs);
    } catch (const std::exception& error) {
        return describe(error);
    }
}

TorchModel::Setup TorchModel::setup() const
{
    return {m_impl->trimsPadding};
}

void setPredictionThreadsForBenchmark(int threads)
{
    g_fixedThreads.store(std::max(0, threads));
}

bool optimisedBlasLoaded(std::string* library)
{
    // libtorch resolves sgemm_ through libblas.so.3; whichever file that name loaded is
    // the BLAS every matrix product runs on.
    void* handle = dlopen("libblas.so.3", RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen("libblas.so.3", RTLD_LAZY);
    if (!handle)
        return false;
    bool optimised = false;
    if (void* gemm = dlsym(handle, "sgemm_")) {
        Dl_info info{};
        if (dladdr(gemm, &info) && info.dli_fname && library) {
            char* resolved = realpath(info.dli_fname, nullptr);
            *library = resolved ? resolved : info.dli_fname;
            free(resolved);
        }
    }
    // OpenBLAS reports how it was built: 2 is OpenMP, which shares libtorch's threads;
    // the pthread build fights them.
    using Parallel = int (*)();
    if (auto parallel = reinterpret_cast<Parallel>(dlsym(handle, "openblas_get_parallel")))
        optimised = parallel() == 2;
    dlclose(handle);
    return optimised;
}

} // namespace orv::ml::helper

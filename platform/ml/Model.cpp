#include "platform/ml/Model.h"

#include <ATen/Parallel.h>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <dlfcn.h>
#include <exception>
#include <optional>
#include <stdlib.h>
#include <torch/script.h>

namespace orv::ml {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        return QString::fromStdString(torchError->what_without_backtrace());
    return QString::fromUtf8(error.what());
}

torch::Tensor toTorch(const Tensor& tensor, std::optional<c10::ScalarType> integerType)
{
    const std::vector<int64_t>& shape = tensor.shape;
    return std::visit(
        [&](const auto& values) -> torch::Tensor {
            using T = typename std::decay_t<decltype(values)>::value_type;
            int64_t count = 1;
            for (int64_t extent : shape)
                count *= extent;
            if (count != static_cast<int64_t>(values.size()))
                throw std::invalid_argument("tensor shape does not match its element count");
            torch::Tensor result =
                torch::from_blob(const_cast<T*>(values.data()), shape,
                                 torch::TensorOptions().dtype(c10::CppTypeToScalarType<T>::value))
                    .clone();
            if constexpr (std::is_integral_v<T>) {
                if (integerType && *integerType != result.scalar_type())
                    result = result.to(*integerType);
            }
            return result;
        },
        tensor.data);
}

template <typename T> std::vector<T> valuesOf(const torch::Tensor& tensor)
{
    const T* begin = tensor.data_ptr<T>();
    return std::vector<T>(begin, begin + tensor.numel());
}

Tensor fromTorch(torch::Tensor tensor)
{
    tensor = tensor.detach().to(torch::kCPU).contiguous();
    Tensor result;
    result.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
    switch (tensor.scalar_type()) {
    case torch::kFloat:
        result.data = valuesOf<float>(tensor);
        break;
    case torch::kDouble:
        result.data = valuesOf<double>(tensor);
        break;
    case torch::kInt:
        result.data = valuesOf<int32_t>(tensor);
        break;
    case torch::kLong:
        result.data = valuesOf<int64_t>(tensor);
        break;
    default:
        // Half, bfloat16, bytes and booleans are widened to 32-bit floats.
        result.data = valuesOf<float>(tensor.to(torch::kFloat).contiguous());
        break;
    }
    return result;
}

// How many threads one prediction uses: the cores the rest of the system leaves free. An
// OpenMP team larger than the free cores waits at every operator for members that are not
// running, and a ViT-B/32 embedding then takes seconds instead of a tenth of one.
int predictionThreads()
{
    const int cores = std::max(1, QThread::idealThreadCount());
    double load[1] = {0.0};
    if (getloadavg(load, 1) != 1)
        return cores;
    return std::clamp(static_cast<int>(cores - load[0] + 0.5), 1, cores);
}

bool hasIntegerInput(const NamedTensors& inputs)
{
    for (const auto& [name, tensor] : inputs)
        if (std::holds_alternative<std::vector<int32_t>>(tensor.data) ||
            std::holds_alternative<std::vector<int64_t>>(tensor.data))
            return true;
    return false;
}

} // namespace

struct Model::Impl {
    torch::jit::Module module;
    QString soleOutputName;
    // The argument names of forward after self; empty when the schema is not readable.
    std::vector<std::string> argumentNames;
    // The integer type the id inputs are converted to; int64 until the file shows it
    // wants another.
    c10::ScalarType integerType = torch::kLong;

    NamedTensors run(const NamedTensors& inputs)
    {
        std::vector<torch::jit::IValue> arguments;
        for (const Tensor* tensor : ordered(inputs))
            arguments.emplace_back(toTorch(*tensor, integerType));

        // The thread count belongs to the calling thread, which is whichever worker runs
        // this prediction.
        at::set_num_threads(predictionThreads());
        c10::InferenceMode inferenceMode;
        torch::NoGradGuard noGrad;
        const torch::jit::IValue output = module.forward(std::move(arguments));
        return outputsOf(output);
    }

    // The inputs in the order forward declares them when their names match; otherwise in
    // the order given.
    std::vector<const Tensor*> ordered(const NamedTensors& inputs) const
    {
        std::vector<const Tensor*> result;
        if (argumentNames.size() == inputs.size()) {
            for (const std::string& name : argumentNames) {
                const Tensor* tensor = findTensor(inputs, QString::fromStdString(name));
                if (!tensor)
                    break;
                result.push_back(tensor);
            }
            if (result.size() == inputs.size())
                return result;
            result.clear();
        }
        for (const auto& [name, tensor] : inputs)
            result.push_back(&tensor);
        return result;
    }

    NamedTensors outputsOf(const torch::jit::IValue& output) const
    {
        NamedTensors result;
        if (output.isTensor()) {
            result.emplace_back(soleOutputName, fromTorch(output.toTensor()));
        } else if (output.isGenericDict()) {
            for (const auto& entry : output.toGenericDict()) {
                if (entry.key().isString() && entry.value().isTensor())
                    result.emplace_back(QString::fromStdString(entry.key().toStringRef()),
                                        fromTorch(entry.value().toTensor()));
            }
        } else if (output.isTuple() && !output.toTupleRef().elements().empty() &&
                   output.toTupleRef().elements()[0].isTensor()) {
            result.emplace_back(soleOutputName,
                                fromTorch(output.toTupleRef().elements()[0].toTensor()));
        } else {
            throw std::runtime_error(
                "the model returned neither a tensor nor a dictionary of tensors");
        }
        return result;
    }
};

Model::Model(QString path, std::unique_ptr<Impl> impl)
    : m_path(std::move(path)), m_impl(std::move(impl))
{
}

Model::~Model() = default;

Model::LoadResult Model::load(const QString& path, const LoadOptions& options)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The model file \"%1\" does not exist.").arg(path);
    try {
        auto impl = std::make_unique<Impl>();
        impl->module = torch::jit::load(path.toStdString(), torch::kCPU);
        impl->module.eval();
        impl->soleOutputName = options.soleOutputName;
        const c10::FunctionSchema& schema =
            impl->module.get_method("forward").function().getSchema();
        for (size_t i = 1; i < schema.arguments().size(); ++i)
            impl->argumentNames.push_back(schema.arguments()[i].name());

        if (!options.warmUpInputs.empty()) {
            // A file traced with 32-bit ids rejects 64-bit ones (and the other way round);
            // the warm-up finds out which it takes.
            try {
                impl->run(options.warmUpInputs);
            } catch (const std::exception&) {
                if (!hasIntegerInput(options.warmUpInputs))
                    throw;
                impl->integerType = torch::kInt;
                impl->run(options.warmUpInputs);
            }
        }
        return std::unique_ptr<Model>(new Model(path, std::move(impl)));
    } catch (const std::exception& error) {
        return describe(error);
    }
}

Model::PredictResult Model::predict(const NamedTensors& inputs)
{
    std::lock_guard lock(m_mutex);
    try {
        return m_impl->run(inputs);
    } catch (const std::exception& error) {
        return describe(error);
    }
}

bool optimisedBlasLoaded(QString* library)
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
        if (dladdr(gemm, &info) && info.dli_fname && library)
            *library = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
    }
    // OpenBLAS reports how it was built: 2 is OpenMP, which shares libtorch's threads;
    // the pthread build fights them.
    using Parallel = int (*)();
    if (auto parallel = reinterpret_cast<Parallel>(dlsym(handle, "openblas_get_parallel")))
        optimised = parallel() == 2;
    dlclose(handle);
    return optimised;
}

} // namespace orv::ml

/*
 * Turns Model calls into requests to the shared inference process. blockOf copies inputs into a
 * TensorBlock, a wire::Writer builds the Load or Predict packet, and tensorsOf copies the reply's
 * block back into NamedTensors. A Model keeps the id and process generation its load got. Before
 * each request, predict compares that generation with the running process and reloads the file
 * when they differ. inferenceStatus reads the Status reply field by field.
 */
#include "platform/ml/Model.h"

#include "platform/ml/InferenceProcess.h"

#include <QDir>
#include <QFileInfo>

namespace orv::ml {

namespace {

using wire::DType;

// Any type other than float, double and int32_t maps to Int64, which covers the fourth Storage
// alternative.
template <typename T> constexpr DType typeOf()
{
    if constexpr (std::is_same_v<T, float>)
        return DType::Float32;
    else if constexpr (std::is_same_v<T, double>)
        return DType::Float64;
    else if constexpr (std::is_same_v<T, int32_t>)
        return DType::Int32;
    else
        return DType::Int64;
}

// The tensors laid out for the inference process, or the error's description.
std::variant<wire::TensorBlock, QString> blockOf(const NamedTensors& tensors)
{
    std::vector<std::string> names;
    names.reserve(tensors.size());
    std::vector<wire::TensorView> views;
    for (const auto& [name, tensor] : tensors) {
        // The product of the shape must equal the stored value count: shape {2, 3} needs exactly 6
        // values, and an empty shape gives 1.
        int64_t count = 1;
        for (int64_t extent : tensor.shape)
            count *= extent;
        if (count != tensor.elementCount())
            return QStringLiteral("tensor shape does not match its element count");
        names.push_back(name.toStdString());
        std::visit(
            [&](const auto& values) {
                using T = typename std::decay_t<decltype(values)>::value_type;
                // The view points into the caller's vector; write lays those bytes out in the
                // memfd, so the views need to live only until that call.
                views.push_back({names.back(), typeOf<T>(), tensor.shape, values.data(),
                                 values.size() * sizeof(T)});
            },
            tensor.data);
    }
    std::optional<wire::TensorBlock> block = wire::TensorBlock::write(views);
    if (!block)
        return QStringLiteral("no shared memory for the tensors");
    // Moved out because TensorBlock cannot be copied.
    return std::move(*block);
}

template <typename T> std::vector<T> valuesOf(const wire::TensorView& view)
{
    const T* begin = static_cast<const T*>(view.data);
    // Element count is bytes / sizeof(T): 24 bytes of Float32 give 6 values, and a trailing
    // partial element is dropped.
    return std::vector<T>(begin, begin + view.bytes / sizeof(T));
}

NamedTensors tensorsOf(const wire::TensorBlock& block)
{
    NamedTensors result;
    // Every value is copied out of the mapping, so the result stays valid after the block is
    // unmapped.
    for (const wire::TensorView& view : block.tensors()) {
        Tensor tensor;
        tensor.shape = view.shape;
        switch (view.type) {
        case DType::Float32:
            tensor.data = valuesOf<float>(view);
            break;
        case DType::Float64:
            tensor.data = valuesOf<double>(view);
            break;
        case DType::Int32:
            tensor.data = valuesOf<int32_t>(view);
            break;
        case DType::Int64:
            tensor.data = valuesOf<int64_t>(view);
            break;
        }
        result.emplace_back(QString::fromStdString(view.name), std::move(tensor));
    }
    return result;
}

} // namespace

Model::Model(QString path, LoadOptions options)
    : m_path(std::move(path)), m_options(std::move(options))
{
}

Model::~Model()
{
    // Generation 0 means no process holds this model, so there is nothing to release.
    if (m_generation == 0)
        return;
    wire::Writer release;
    release.u32(uint32_t(wire::Op::Release)).u64(m_id);
    // The id means something only in the process of m_generation, which is passed along;
    // Start::Never keeps a release from starting a helper.
    InferenceProcess::shared().request(release.bytes(), nullptr, InferenceProcess::Start::Never,
                                       m_generation);
}

std::optional<QString> Model::loadRemote(FailureCause* cause)
{
    // A shape mismatch in the warm-up inputs fails the load before any request is made.
    std::variant<wire::TensorBlock, QString> warmUp = blockOf(m_options.warmUpInputs);
    if (auto* error = std::get_if<QString>(&warmUp))
        return *error;
    wire::Writer load;
    load.u32(uint32_t(wire::Op::Load))
        .text(QDir::cleanPath(QFileInfo(m_path).absoluteFilePath()).toStdString())
        .text(m_options.soleOutputName.toStdString());
    uint64_t generation = 0;
    InferenceProcess::Result result =
        InferenceProcess::shared().request(load.bytes(), &std::get<wire::TensorBlock>(warmUp),
                                           InferenceProcess::Start::IfNeeded, 0, &generation);
    if (auto* failure = std::get_if<InferenceProcess::Failure>(&result)) {
        if (cause)
            *cause = failure->processEnded ? FailureCause::ProcessEnded : FailureCause::Other;
        return failure->description;
    }
    wire::Reader reader(std::get<InferenceProcess::Reply>(result).bytes);
    const std::optional<uint64_t> id = reader.u64();
    if (!id)
        return QStringLiteral("the inference process gave no model");
    m_id = *id;
    // The generation is stored only after a valid id arrives, so a failed load leaves it 0 and the
    // next predict loads again.
    m_generation = generation;
    return std::nullopt;
}

Model::LoadResult Model::load(const QString& path, const LoadOptions& options)
{
    // A missing file fails here without starting the inference process.
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The model file \"%1\" does not exist.").arg(path);
    // Built with new because the constructor is private.
    std::unique_ptr<Model> model(new Model(path, options));
    if (std::optional<QString> error = model->loadRemote())
        return *error;
    return model;
}

Model::PredictResult Model::predict(const NamedTensors& inputs, FailureCause* cause)
{
    // Defaults to Other so that every early return below has a cause.
    if (cause)
        *cause = FailureCause::Other;
    // The inputs are laid out once, before the lock, and the same block is sent on both attempts.
    std::variant<wire::TensorBlock, QString> block = blockOf(inputs);
    if (auto* error = std::get_if<QString>(&block))
        return *error;
    // Serializes predictions of this model and guards m_id and m_generation, which loadRemote
    // rewrites.
    std::lock_guard lock(m_mutex);
    // Twice at most: a helper that was replaced since the last call gets the file loaded
    // first.
    for (int attempt = 0;; ++attempt) {
        // A generation that no longer matches the running process means the id belongs to a helper
        // that has gone, so the file is loaded into the new one.
        if (m_generation == 0 || m_generation != InferenceProcess::shared().generation()) {
            m_generation = 0;
            if (std::optional<QString> error = loadRemote(cause))
                return *error;
        }
        wire::Writer predict;
        predict.u32(uint32_t(wire::Op::Predict)).u64(m_id);
        InferenceProcess::Result result =
            InferenceProcess::shared().request(predict.bytes(), &std::get<wire::TensorBlock>(block),
                                               InferenceProcess::Start::Never, m_generation);
        if (auto* failure = std::get_if<InferenceProcess::Failure>(&result)) {
            // Stale on the first attempt means the process changed between the check and the
            // request; clearing the generation forces a reload on the second pass.
            if (failure->stale && attempt == 0) {
                m_generation = 0;
                continue;
            }
            // A process replaced twice within one call ended under it as well.
            if (cause && (failure->processEnded || failure->stale))
                *cause = FailureCause::ProcessEnded;
            return failure->description;
        }
        const auto& reply = std::get<InferenceProcess::Reply>(result);
        // A Predict reply must carry the outputs' descriptor.
        if (!reply.block)
            return QStringLiteral("the inference process gave no outputs");
        return tensorsOf(*reply.block);
    }
}

std::optional<InferenceStatus> inferenceStatus()
{
    wire::Writer status;
    status.u32(uint32_t(wire::Op::Status));
    InferenceProcess::Result result = InferenceProcess::shared().request(
        status.bytes(), nullptr, InferenceProcess::Start::IfNeeded);
    // Any failure, including a helper that cannot be started, gives no status.
    if (std::holds_alternative<InferenceProcess::Failure>(result))
        return std::nullopt;
    wire::Reader reader(std::get<InferenceProcess::Reply>(result).bytes);
    // Read in the order BLAS flag, library path, models held, files read; the reader fails for
    // good, so a short reply leaves the later fields empty.
    const std::optional<uint32_t> optimised = reader.u32();
    const std::optional<std::string> library = reader.text();
    const std::optional<uint32_t> held = reader.u32();
    const std::optional<uint32_t> read = reader.u32();
    if (!optimised || !library || !held || !read)
        return std::nullopt;
    return InferenceStatus{*optimised != 0, QString::fromStdString(*library), int(*held),
                           int(*read)};
}

bool optimisedBlasLoaded(QString* library)
{
    const std::optional<InferenceStatus> status = inferenceStatus();
    if (status && library)
        *library = status->blasLibrary;
    // False both for a reference BLAS and when no status could be had.
    return status && status->optimisedBlas;
}

} // namespace orv::ml

#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace orv::ml {

// A dense, contiguous, row-major array as it goes into and comes out of a model. Holds no
// library type, so callers never see the inference runtime.
struct Tensor {
    using Storage = std::variant<std::vector<float>, std::vector<double>, std::vector<int32_t>,
                                 std::vector<int64_t>>;

    std::vector<int64_t> shape;
    Storage data;

    static Tensor floats(std::vector<int64_t> shape, std::vector<float> values)
    {
        return {std::move(shape), std::move(values)};
    }
    static Tensor int32s(std::vector<int64_t> shape, std::vector<int32_t> values)
    {
        return {std::move(shape), std::move(values)};
    }

    int64_t elementCount() const
    {
        return std::visit([](const auto& v) { return static_cast<int64_t>(v.size()); }, data);
    }

    friend bool operator==(const Tensor&, const Tensor&) = default;
};

// Inputs in the order the model's forward takes them, each with its name.
using NamedTensors = std::vector<std::pair<QString, Tensor>>;

// The entry of `name`, or null.
inline const Tensor* findTensor(const NamedTensors& tensors, const QString& name)
{
    for (const auto& [key, tensor] : tensors)
        if (key == name)
            return &tensor;
    return nullptr;
}

} // namespace orv::ml

/*
 * Turns a stage's description, weight tensors and input features into the plain float and
 * half-float buffers its kernels run on, and turns results back into arrays. At load a stage
 * checks its sizes with boundedDimension and declaredShape, then reads tensors through floatTensor
 * or halfTensor, which the norm, linear and stacked readers build on. At run time requireArray
 * feeds scalarInput and readFloats, and makeOutput allocates what the caller receives. Nothing
 * here keeps state between calls; bad features and descriptions end in MLModelError, with
 * failDescription putting the description's path in front of the problem.
 */
#include "Platform/ML/runtime/stages/StageSupport.h"

#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"

#include <cstring>

namespace platform::ml::runtime {

MLMultiArray requireArray(const MLFeatureProvider& input, const std::string& name) {
    auto value = input.featureValue(name);
    if (!value) {
        throw MLModelError("missing input feature \"" + name + "\"");
    }
    auto array = value->multiArrayValue();
    if (!array) {
        throw MLModelError("input feature \"" + name + "\" is not a multi-array");
    }
    return *array;
}

int64_t scalarInput(const MLFeatureProvider& input, const std::string& name) {
    MLMultiArray array = requireArray(input, name);
    if (array.count() < 1) {
        throw MLModelError("input feature \"" + name + "\" is empty");
    }
    // Reading through double lets integer and floating element types in alike. The round trip
    // below then refuses fractions: 3.0 passes as 3, while 3.5 becomes 3 and no longer compares
    // equal. Elements after the first are not looked at.
    double value = array.value(int64_t(0));
    if (value != double(int64_t(value))) {
        throw MLModelError("input feature \"" + name + "\" is not a whole number");
    }
    return int64_t(value);
}

namespace {

// Both block copies take elements straight from dataPointer, which gives row-major order only when
// the array has no gaps, hence the contiguity test around them. The buffer is resized to the
// element count first, so an empty array leaves it empty and a vector of the right size is not
// reallocated.
template <typename Buffer>
void readFloatsInto(const MLMultiArray& array, Buffer& destination) {
    destination.resize(std::size_t(array.count()));
    if (array.isContiguous()) {
        if (array.dataType() == MLMultiArrayDataType::float32) {
            std::memcpy(destination.data(), array.dataPointer(), destination.size() * sizeof(float));
            return;
        }
        if (array.dataType() == MLMultiArrayDataType::float16) {
            halfToFloat(static_cast<const half_bits*>(array.dataPointer()), destination.data(), destination.size());
            return;
        }
    }
    for (int64_t i = 0; i < array.count(); ++i) {
        destination[std::size_t(i)] = float(array.value(i));
    }
}

} // namespace

void readFloats(const MLMultiArray& array, std::vector<float>& destination) { readFloatsInto(array, destination); }
void readFloats(const MLMultiArray& array, LargeBuffer& destination) { readFloatsInto(array, destination); }

std::vector<float> floatTensor(const WeightSet& weights, const std::string& name, std::initializer_list<int64_t> shape) {
    return weights.tensor(name, shape).toFloat32();
}

std::vector<half_bits> halfTensor(const WeightSet& weights, const std::string& name, std::initializer_list<int64_t> shape) {
    const TensorView& view = weights.tensor(name, shape);
    if (view.dataType == MLMultiArrayDataType::float16) {
        // Copied as it is read: no pass of zeros first.
        const auto* values = reinterpret_cast<const half_bits*>(view.data);
        return std::vector<half_bits>(values, values + view.count());
    }
    // Other element types pass through single precision before narrowing, so for the length of
    // this call both the widened and the narrowed copy are in memory.
    std::vector<half_bits> result(std::size_t(view.count()));
    std::vector<float> widened = view.toFloat32();
    floatToHalf(widened.data(), result.data(), result.size());
    return result;
}

NormWeights normWeights(const WeightSet& weights, const std::string& prefix, int64_t width) {
    return {floatTensor(weights, prefix + ".weight", {width}), floatTensor(weights, prefix + ".bias", {width})};
}

namespace {

template <typename T, typename Read>
void appendRows(std::vector<T>& to, Read read) {
    auto part = read();
    to.insert(to.end(), part.begin(), part.end());
}

} // namespace

// Rows are stacked in the order query, key, value, so one product yields the projections side by
// side. With width 2 and the query included, weight gets 3 x 4 = 12 values, outputs is 6, and
// outputs 0-1 are query, 2-3 key and 4-5 value; without it, outputs is 4 and key comes first.
LinearWeights stackedFloat(const WeightSet& weights, const std::string& prefix, int64_t width, bool withQuery) {
    LinearWeights layer;
    layer.inputs = std::size_t(width);
    std::vector<std::string> parts = withQuery ? std::vector<std::string>{"query", "key", "value"}
                                               : std::vector<std::string>{"key", "value"};
    for (const auto& part : parts) {
        appendRows(layer.weight, [&] { return floatTensor(weights, prefix + "." + part + ".weight", {width, width}); });
        if (part == "key") {
            // The key projection has no bias tensor, so zeros hold its place; without them the
            // value biases would line up with the key rows.
            layer.bias.insert(layer.bias.end(), std::size_t(width), 0.0f);
        } else {
            appendRows(layer.bias, [&] { return floatTensor(weights, prefix + "." + part + ".bias", {width}); });
        }
    }
    layer.outputs = parts.size() * std::size_t(width);
    return layer;
}

HalfLinearWeights stackedHalf(const WeightSet& weights, const std::string& prefix, int64_t width) {
    HalfLinearWeights layer;
    layer.inputs = std::size_t(width);
    layer.outputs = 3 * std::size_t(width);
    // Weights are stacked as halves while biases stay in single precision.
    for (const char* part : {"query", "key", "value"}) {
        appendRows(layer.weight, [&] { return halfTensor(weights, prefix + "." + part + ".weight", {width, width}); });
        if (std::string(part) == "key") {
            layer.bias.insert(layer.bias.end(), std::size_t(width), 0.0f);
        } else {
            appendRows(layer.bias, [&] { return floatTensor(weights, prefix + "." + part + ".bias", {width}); });
        }
    }
    return layer;
}

LinearWeights floatLinear(const WeightSet& weights, const std::string& prefix, int64_t outputs, int64_t inputs) {
    return {std::size_t(outputs), std::size_t(inputs), floatTensor(weights, prefix + ".weight", {outputs, inputs}),
            floatTensor(weights, prefix + ".bias", {outputs})};
}

HalfLinearWeights halfLinear(const WeightSet& weights, const std::string& prefix, int64_t outputs, int64_t inputs) {
    return {std::size_t(outputs), std::size_t(inputs), halfTensor(weights, prefix + ".weight", {outputs, inputs}),
            floatTensor(weights, prefix + ".bias", {outputs})};
}

} // namespace platform::ml::runtime

namespace platform::ml::runtime {

void failDescription(const StageDescription& description, const std::string& problem) {
    throw MLModelError(description.descriptionPath().string() + ": " + problem);
}

int64_t boundedDimension(const StageDescription& description, const std::string& name, int64_t low, int64_t high,
                         std::optional<int64_t> fallback) {
    // The fallback is returned without a range check and only when the name is absent; a present
    // but out-of-range value is still refused.
    if (fallback && !description.dimensions.count(name)) return *fallback;
    const int64_t value = description.dimension(name);
    if (value < low || value > high) {
        failDescription(description, "dimension \"" + name + "\" is " + std::to_string(value) + ", not between " +
                                         std::to_string(low) + " and " + std::to_string(high));
    }
    return value;
}

// The returned reference borrows from the shared pointer, so a stage that keeps views into the
// weights must hold its own shared owner.
const WeightSet& requireWeights(const StageDescription& description, const std::shared_ptr<const WeightSet>& weights) {
    if (description.weightsFile.empty() || !weights) {
        failDescription(description, "no \"weights\" file, which the " + description.kind + " stage needs");
    }
    return *weights;
}

std::vector<int64_t> declaredShape(const StageDescription& description, bool input, const std::string& name) {
    const auto& table = input ? description.modelDescription.inputDescriptionsByName
                              : description.modelDescription.outputDescriptionsByName;
    auto it = table.find(name);
    if (it == table.end() || !it->second.multiArrayConstraint) {
        failDescription(description, std::string("no multi-array ") + (input ? "input" : "output") + " \"" + name + "\"");
    }
    return it->second.multiArrayConstraint->shape;
}

// The declared shape alone decides how many values are read: for [1, 8, 1, 1] that is 8 floats
// from the pointer, which carries no length of its own.
MLMultiArray makeOutput(const StageDescription& description, const std::string& name, const float* values) {
    const auto& table = description.modelDescription.outputDescriptionsByName;
    auto it = table.find(name);
    if (it == table.end() || !it->second.multiArrayConstraint) {
        failDescription(description, "no multi-array output \"" + name + "\"");
    }
    const MLMultiArrayConstraint& constraint = *it->second.multiArrayConstraint;
    MLMultiArray array(constraint.shape, constraint.dataType);
    const std::size_t count = std::size_t(array.count());
    switch (constraint.dataType) {
    case MLMultiArrayDataType::float16:
        floatToHalf(values, static_cast<half_bits*>(array.dataPointer()), count);
        break;
    case MLMultiArrayDataType::float32:
        std::memcpy(array.dataPointer(), values, count * sizeof(float));
        break;
    default:
        for (std::size_t i = 0; i < count; ++i) {
            array.setValue(int64_t(i), values[i]);
        }
    }
    return array;
}

} // namespace platform::ml::runtime

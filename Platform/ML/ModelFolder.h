#pragma once
// The on-disk form of a compiled stage model folder ("<Name>.mlmodelc"); see Platform/ML/README.md.
//
//   <Name>.mlmodelc/model.json            description: stage kind, input and output features,
//                                         the network's dimensions, the weight file's name
//   <Name>.mlmodelc/weights.safetensors   tensors in safetensors layout (when the kind has weights)
//
// Readers check strictly and throw MLModelError whose message starts with the offending file's path.
#include "Platform/ML/MLFeature.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {

inline constexpr const char* modelDescriptionFileName = "model.json";
inline constexpr int modelFormatVersion = 1;

// What model.json says.
struct StageDescription {
    std::filesystem::path folder; // the model folder it was read from (empty when built in memory)
    std::string kind;             // "MelSpectrogram", "AudioEncoder", "TextDecoder", ...
    MLModelDescription modelDescription;
    // The network's dimensions: integers, or lists of integers (a scalar reads as a list of one).
    std::map<std::string, std::vector<int64_t>> dimensions;
    std::string weightsFile; // file name inside the folder; empty when the model has no weights

    // A scalar dimension; throws MLModelError naming the description file when it is missing or a list.
    int64_t dimension(const std::string& name) const;
    std::optional<int64_t> optionalDimension(const std::string& name) const;
    // A list dimension; throws MLModelError naming the description file when it is missing.
    const std::vector<int64_t>& dimensionList(const std::string& name) const;

    std::filesystem::path descriptionPath() const { return folder / modelDescriptionFileName; }
};

// Reads <folder>/model.json. Checks the format version, feature types, element types and shapes.
// The stage kind is not checked here (the registry does that when loading).
StageDescription readStageDescription(const std::filesystem::path& folder);

// One tensor of a weight file; the data stays valid while its WeightSet lives.
struct TensorView {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32; // F16, F32, F64, I32 in the file
    MLShape shape;
    const std::byte* data = nullptr; // aligned for its element type
    size_t byteSize = 0;

    int64_t count() const { return int64_t(byteSize / elementSize(dataType)); }
    // The elements as T; throws MLModelError unless T is the element type.
    template <typename T>
    std::span<const T> elements() const {
        checkType(dataTypeOf<T>());
        return {reinterpret_cast<const T*>(data), size_t(count())};
    }
    // The elements widened (or narrowed) to single precision.
    std::vector<float> toFloat32() const;

private:
    void checkType(std::optional<MLMultiArrayDataType> type) const;
};

// The tensors of one safetensors file, memory-mapped read-only. Immutable; share it freely.
class WeightSet {
public:
    // An empty set (a model without weights).
    WeightSet();
    ~WeightSet();
    WeightSet(const WeightSet&) = delete;
    WeightSet& operator=(const WeightSet&) = delete;

    // Reads and checks the header (dtypes, shapes, offsets inside the file, no overlaps or gaps,
    // no truncation).
    static std::shared_ptr<const WeightSet> read(const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }
    bool contains(const std::string& name) const { return tensors_.count(name) > 0; }
    std::vector<std::string> names() const;
    // Throws MLModelError naming the file when the tensor is missing.
    const TensorView& tensor(const std::string& name) const;
    // Also throws when the tensor's shape is not the expected one.
    const TensorView& tensor(const std::string& name, std::span<const int64_t> expectedShape) const;
    const TensorView& tensor(const std::string& name, std::initializer_list<int64_t> expectedShape) const {
        return tensor(name, std::span<const int64_t>(expectedShape.begin(), expectedShape.size()));
    }

private:
    struct Mapping;
    std::filesystem::path file_;
    std::map<std::string, TensorView> tensors_;
    std::unique_ptr<Mapping> mapping_;
};

// A tensor to write: the bytes are little-endian elements of the given type in row-major order.
struct TensorData {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLShape shape;
    std::vector<std::byte> bytes;

    template <typename T>
    static TensorData of(std::string name, MLShape shape, std::span<const T> values) {
        TensorData tensor{std::move(name), *dataTypeOf<T>(), std::move(shape), {}};
        const auto* p = reinterpret_cast<const std::byte*>(values.data());
        tensor.bytes.assign(p, p + values.size_bytes());
        return tensor;
    }
};

// Writes a safetensors file (header padded so every tensor is 8-byte aligned in the file).
void writeSafetensors(const std::filesystem::path& file, const std::vector<TensorData>& tensors);
// Writes a model folder: model.json from the description and, when there are tensors,
// "weights.safetensors" (the description's weightsFile is set to it).
void writeStageFolder(const std::filesystem::path& folder, StageDescription description, const std::vector<TensorData>& tensors = {});

} // namespace platform::ml

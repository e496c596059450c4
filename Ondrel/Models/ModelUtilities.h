#pragma once
// Finding a stage model's file in a model folder and reading feature dimensions of a loaded model.
// Other files add further functions to this namespace (catalogue, tokenizer).
//
// A compiled model is the folder "<name>.mlmodelc"; a model package's specification lies at
// "<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel". None of these functions throws.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::ml {
class MLModel;
}

namespace ondrel::ModelUtilities {

// The compiled model's path, unless only the package exists (then the package's specification).
// When neither exists the compiled path is still returned: the load shows the failure.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);
// With `recursive`, the first "<name>.mlmodelc" anywhere below the folder (the direct one first);
// the direct compiled path when nothing is found. Packages are not looked for in this mode.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name, bool recursive);
// The first compiled model directly in the folder, else the first package's specification; absent
// when there is neither or the folder cannot be listed.
std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

// Dimension `position` of a multi-array input (output) feature's shape; absent without a model,
// without such a feature, for a feature that is not a multi-array, or for a position outside the shape.
std::optional<int> getModelInputDimension(const platform::ml::MLModel* model, const std::string& named, int position);
std::optional<int> getModelOutputDimension(const platform::ml::MLModel* model, const std::string& named, int position);
inline std::optional<int> getModelInputDimension(const std::shared_ptr<platform::ml::MLModel>& model, const std::string& named, int position) {
    return getModelInputDimension(model.get(), named, position);
}
inline std::optional<int> getModelOutputDimension(const std::shared_ptr<platform::ml::MLModel>& model, const std::string& named, int position) {
    return getModelOutputDimension(model.get(), named, position);
}

// The older spellings; they forward unchanged.
inline std::optional<int> getModelInputDimention(const std::shared_ptr<platform::ml::MLModel>& model, const std::string& named, int position) {
    return getModelInputDimension(model.get(), named, position);
}
inline std::optional<int> getModelOutputDimention(const std::shared_ptr<platform::ml::MLModel>& model, const std::string& named, int position) {
    return getModelOutputDimension(model.get(), named, position);
}

} // namespace ondrel::ModelUtilities

namespace ondrel {

// Forwards to ModelUtilities::detectModelURL(folder, name).
inline std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name) {
    return ModelUtilities::detectModelURL(folder, name);
}

} // namespace ondrel

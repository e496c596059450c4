/*
 * Resolves model files by probing the file system, and reads feature sizes from a loaded model's
 * description. The two public dimension getters share one lookup and differ only in which feature
 * map it searches. The directory probes written here use the error_code overloads, so a folder
 * that cannot be opened leads to a fallback path or an absent result instead of an exception.
 */
#include "Ondrel/Models/ModelUtilities.h"

#include "Platform/ML/MLModel.h"
#include "QuarnelCore/ModelFiles.h"

#include <system_error>

namespace ondrel::ModelUtilities {

namespace fs = std::filesystem;

namespace {

constexpr const char* packageSpecification = "Data/com.apple.CoreML/model.mlmodel";

bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<int> dimension(const platform::ml::MLModel* model, bool input, const std::string& named, int position) {
    if (model == nullptr) return std::nullopt;
    const auto& description = model->modelDescription();
    const auto& features = input ? description.inputDescriptionsByName : description.outputDescriptionsByName;
    auto it = features.find(named);
    if (it == features.end()) return std::nullopt;
    const auto& feature = it->second;
    if (feature.type != platform::ml::MLFeatureType::multiArray || !feature.multiArrayConstraint) return std::nullopt;
    const auto& shape = feature.multiArrayConstraint->shape;
    // For a shape of three entries, positions 0 to 2 pass and 3 gives an absent result.
    if (position < 0 || size_t(position) >= shape.size()) return std::nullopt;
    return int(shape[size_t(position)]);
}

} // namespace

fs::path detectModelURL(const fs::path& folder, const std::string& name) { return quarnel::detectModelURL(folder, name); }

fs::path detectModelURL(const fs::path& folder, const std::string& name, bool recursive) {
    if (!recursive) return detectModelURL(folder, name);
    // The direct child is probed before the walk because directory iteration has no specified
    // order, so a nested copy could otherwise win.
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (pathExists(compiled)) return compiled;
    const std::string wanted = name + ".mlmodelc";
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    if (error) return compiled;
    for (; it != end; it.increment(error)) {
        if (error) break;
        if (it->path().filename() == wanted) return it->path();
    }
    return compiled;
}

std::optional<fs::path> detectModelURL(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    // Entries are collected first because two passes follow: a compiled model wins over a package
    // wherever it stands in the listing. With A.mlpackage listed before B.mlmodelc, the result is
    // B.mlmodelc.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
        if (entry.extension() == ".mlmodelc") return entry;
    }
    for (const auto& entry : entries) {
        // The path inside the package is composed, not checked for existence.
        if (entry.extension() == ".mlpackage") return entry / packageSpecification;
    }
    return std::nullopt;
}

std::optional<int> getModelInputDimension(const platform::ml::MLModel* model, const std::string& named, int position) {
    return dimension(model, true, named, position);
}

std::optional<int> getModelOutputDimension(const platform::ml::MLModel* model, const std::string& named, int position) {
    return dimension(model, false, named, position);
}

} // namespace ondrel::ModelUtilities

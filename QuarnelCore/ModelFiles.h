#pragma once
// Where a stage model's file lies in a model folder. A compiled model is the folder
// "<name>.mlmodelc"; a model package's specification lies at
// "<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel". Never throws.
#include <filesystem>
#include <string>

namespace quarnel {

// The compiled model's path, unless only the package exists (then the package's specification).
// When neither exists the compiled path is still returned: the load shows the failure.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);

} // namespace quarnel

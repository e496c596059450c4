/*
 * Picks between two on-disk forms of a model by testing both paths, with the compiled form winning
 * whenever it exists.
 */
#include "QuarnelCore/ModelFiles.h"

#include <system_error>

namespace quarnel {

namespace fs = std::filesystem;

namespace {
bool pathExists(const fs::path& path) {
    std::error_code error;
    // The error_code overload answers false on a failed lookup instead of throwing.
    return fs::exists(path, error);
}
} // namespace

fs::path detectModelURL(const fs::path& folder, const std::string& name) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage") / "Data/com.apple.CoreML/model.mlmodel";
    const bool compiledExists = pathExists(compiled);
    const bool packageExists = pathExists(package);
    if (packageExists && !compiledExists) return package;
    return compiled;
}

} // namespace quarnel

// A stage model folder's model.json on arbitrary text: the description reader and then the
// registered stage kinds, whose dimension checks stand between the file and divisions,
// allocations and loops.
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = [] {
        static const fs::path root = fs::temp_directory_path() / ("murmelo-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(root / "Stage.mlmodelc");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        return root / "Stage.mlmodelc";
    }();
    {
        std::ofstream out(folder / "model.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        platform::ml::MLModel::load(folder);
    } catch (const platform::ml::MLModelError&) {
    }
    return 0;
}

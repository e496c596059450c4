// The safetensors reader on arbitrary files: the 8-byte header length, the JSON header, dtypes,
// shapes and offsets against the file's size. Every tensor it accepts is read whole.
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One in-memory file, rewritten for each input and read through its path as the engine does.
    static const int fd = ::memfd_create("weights.safetensors", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) __builtin_trap();
    try {
        const auto weights = platform::ml::WeightSet::read(path);
        for (const auto& name : weights->names()) {
            const auto values = weights->tensor(name).toFloat32();
            if (int64_t(values.size()) != weights->tensor(name).count()) __builtin_trap();
        }
    } catch (const platform::ml::MLModelError&) {
    }
    return 0;
}

#include "Platform/ML/runtime/kernels/Memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace platform::ml::runtime {

void resizeLarge(std::vector<float>& buffer, std::size_t count) {
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    if (buffer.capacity() < count && count * sizeof(float) >= hugePage) {
        std::vector<float> fresh;
        fresh.reserve(count);
        // Only whole pages inside the allocation; a refusal just leaves ordinary pages.
        static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const auto begin = (reinterpret_cast<std::uintptr_t>(fresh.data()) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(fresh.data() + count)) & ~(page - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        fresh.assign(buffer.begin(), buffer.end());
        buffer.swap(fresh);
    }
    buffer.resize(count);
}

} // namespace platform::ml::runtime

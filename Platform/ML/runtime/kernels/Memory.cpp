#include "Platform/ML/runtime/kernels/Memory.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace platform::ml::runtime {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// From here on a block takes whole huge pages: one fault and one cleared huge page cost about as
// much as a few ordinary pages each, so rounding up pays even for a quarter-full huge page.
constexpr std::size_t hugeFrom = hugePage / 8;

std::size_t mappedBytes(std::size_t bytes) { return (bytes + hugePage - 1) & ~(hugePage - 1); }

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < hugeFrom) {
        void* block = std::malloc(bytes ? bytes : 1);
        if (!block) throw std::bad_alloc();
        return block;
    }
    // Over-map by a huge page, then give back what lies outside the aligned block.
    const std::size_t length = mappedBytes(bytes);
    const std::size_t slack = hugePage;
    void* mapped = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const auto aligned = (start + hugePage - 1) & ~(hugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + length + slack - (aligned + length)) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    // A refusal just leaves ordinary pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void freeLarge(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < hugeFrom) {
        std::free(block);
    } else {
        ::munmap(block, mappedBytes(bytes));
    }
}

void carve(LargeBuffer& block, std::initializer_list<std::pair<BlockSlice*, std::size_t>> parts) {
    constexpr std::size_t align = 16; // floats: each slice starts on a cache line
    std::size_t total = 0;
    for (const auto& part : parts) total += (part.second + align - 1) / align * align;
    if (block.size() != total) LargeBuffer(total).swap(block);
    std::size_t offset = 0;
    for (const auto& [slice, count] : parts) {
        slice->data_ = block.data() + offset;
        slice->size_ = count;
        offset += (count + align - 1) / align * align;
    }
}

} // namespace platform::ml::runtime

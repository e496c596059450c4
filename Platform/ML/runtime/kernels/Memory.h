#pragma once
// Large per-run buffers. Fresh memory is paid for page by page the first time it is written; for
// buffers of megabytes that cost several times the computation that fills them, so large blocks
// are mapped in whole 2 MB huge pages on 2 MB boundaries, advised for huge pages (where the system
// gives them on request) before they are first written. malloc's blocks are not so aligned, and a
// huge page only fits an aligned 2 MB stretch of a mapping.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform::ml::runtime {

// Memory for `bytes`; large blocks come from their own huge-page mapping.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* block, std::size_t bytes) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLarge(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { freeLarge(block, count * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

using LargeBuffer = std::vector<float, LargeAllocator<float>>;

// One buffer of a workspace whose buffers share one block, so that only the block's end can fall
// short of a whole huge page.
class BlockSlice {
public:
    float* data() const { return data_; }
    std::size_t size() const { return size_; }
    float* begin() const { return data_; }
    float* end() const { return data_ + size_; }
    float& operator[](std::size_t i) const { return data_[i]; }

private:
    friend void carve(LargeBuffer&, std::initializer_list<std::pair<BlockSlice*, std::size_t>>);
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

// Points each slice at its own stretch of `block` (zero-filled when the block is first made or
// changes size; kept as it is otherwise, as a resized vector keeps its contents).
void carve(LargeBuffer& block, std::initializer_list<std::pair<BlockSlice*, std::size_t>> parts);

} // namespace platform::ml::runtime

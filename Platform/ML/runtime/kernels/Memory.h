#pragma once
// Large per-run buffers. Fresh memory is paid for page by page the first time it is written; for
// buffers of megabytes that cost several times the computation that fills them, so they ask for
// huge pages (where the system gives them on request) before they are first written.
#include <cstddef>
#include <vector>

namespace platform::ml::runtime {

// buffer.resize(count), with new storage advised for huge pages before it is touched.
void resizeLarge(std::vector<float>& buffer, std::size_t count);

} // namespace platform::ml::runtime

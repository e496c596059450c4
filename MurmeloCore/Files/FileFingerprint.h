#pragma once
// A cheap content fingerprint of a media file: SHA-256 over its name, size, modification time in
// milliseconds and its first and last 64 KiB, cut to 16 bytes of lower-case hex. This part is the
// arithmetic; reading the file is Murmelo/Files/FileFingerprintReader.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelo {

namespace FileFingerprint {

inline constexpr std::int64_t edgeBytes = 65'536;

// `notAFile`: not a regular file, or its size or modification time cannot be had.
class Failure : public std::runtime_error {
public:
    enum class Case { notAFile };
    explicit Failure(Case c = Case::notAFile) : std::runtime_error("not a regular file"), case_(c) {}
    Case failureCase() const { return case_; }
    friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

// Half-open byte range [first, second).
using Range = std::pair<std::int64_t, std::int64_t>;

// Head and tail ranges; they never overlap.
std::pair<Range, Range> ranges(std::int64_t size);
// floor(seconds since 1970 × 1000).
std::int64_t mtimeMs(std::chrono::system_clock::time_point date);
// Same from a file system's seconds and nanoseconds; none when it does not fit 64-bit milliseconds.
std::optional<std::int64_t> mtimeMs(std::int64_t seconds, std::int64_t nanoseconds);
std::vector<unsigned char> sha256(std::string_view bytes);

} // namespace FileFingerprint

std::string fileFingerprint(std::string_view name, std::int64_t size, std::int64_t mtimeMs, std::string_view head,
                            std::string_view tail);

} // namespace murmelo

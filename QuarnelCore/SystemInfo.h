#pragma once
// Small stateless helpers the engine adds to numbers, texts, lists, paths and process information.
// Texts are UTF-8; a "character" is a user-perceived character (grapheme cluster), and two
// characters are equal when they are canonically equivalent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarnel {

// The value rounded to `places` decimal places, halves away from zero; negative places round to
// tens, hundreds, ... Computed in single precision.
float rounded(float value, int places);

// Consecutive groups of at most `size` elements, in order; the last group may be shorter.
// A negative size gives no groups. A size of 0 gives one group of every element: callers use 0
// for "no limit", and silently dropping every element would lose work.
template <typename T>
std::vector<std::vector<T>> batched(const std::vector<T>& elements, std::ptrdiff_t size) {
    std::vector<std::vector<T>> groups;
    if (size < 0 || elements.empty()) return groups;
    if (size == 0) {
        groups.push_back(elements);
        return groups;
    }
    const auto step = static_cast<std::size_t>(size);
    for (std::size_t start = 0; start < elements.size();) {
        // Compare against what is left so that start + step cannot overflow.
        std::size_t length = std::min(step, elements.size() - start);
        groups.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(start),
                            elements.begin() + static_cast<std::ptrdiff_t>(start + length));
        start += length;
    }
    return groups;
}

// Each element once, at its first appearance.
template <typename T, typename Hash = std::hash<T>>
std::vector<T> orderedSet(const std::vector<T>& elements) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> out;
    for (const T& element : elements) {
        if (seen.insert(element).second) out.push_back(element);
    }
    return out;
}

// The longest leading part of the text that ends at a sentence end (". ! ? line feed"), else at a
// clause mark (", ; : - –"), else before the last blank, and that `encode` turns into at least
// `minTokenCount` tokens. Absent when none qualifies; `encode` is called at most three times.
std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int64_t>(const std::string&)>& encode);

// The text with up to `count` trailing copies of `character` (one grapheme cluster) removed.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int count);

// The texts that match the fnmatch pattern (no flags: "*" and "?" also match "/", case counts,
// backslash escapes), in order.
std::vector<std::string> matching(const std::vector<std::string>& texts, std::string_view glob);

struct FileManager {
    // A leading "~" or "~user" expands to the home folder; a relative path is taken from the
    // current directory. An absolute path is returned unchanged.
    static std::string resolveAbsolutePath(std::string_view path);
};

// Facts about the machine. The Linux kernel has no sysctlbyname, so each of the names below is
// answered from the file that holds the same fact; any other dotted name is read from /proc/sys
// ("kernel.ostype" from /proc/sys/kernel/ostype). Unknown names give an empty text.
struct ProcessInfo {
    static std::string stringFromSysctl(std::string_view name);

    // Each computed once, at first use (safe under concurrent first use).
    static const std::string& processor(); // "machdep.cpu.brand_string": the CPU model name
    static const std::string& cores();     // "machdep.cpu.core_count": physical cores, decimal
    static const std::string& threads();   // "machdep.cpu.thread_count": online logical CPUs, decimal
    static const std::string& vendor();    // "machdep.cpu.vendor"
    static const std::string& family();    // "machdep.cpu.family"
    // "hw.model": the DMI product name, else "linux-" and the machine architecture ("linux-x86_64").
    static const std::string& hwModel();

    // The hardware model as read from the given DMI product-name file; exposed for tests.
    static std::string hwModel(const std::string& productNamePath);
    // The bytes of a small system file up to its first zero byte (never more than `limit` bytes),
    // invalid UTF-8 replaced by U+FFFD; empty when the file cannot be read.
    static std::string systemString(const std::string& path, std::size_t limit = 64 * 1024);
};

} // namespace quarnel

/*
 * Answers questions about speech model variants from their names and from figures passed in. The
 * names are read from the right end: an optional size, before it an optional "_turbo", and at the
 * front the owner up to the first underscore. Nothing is stored, so the calls may come in any
 * order.
 */
#include "MurmeloCore/Live/WhisperModelRules.h"

#include <algorithm>
#include <charconv>

namespace murmelo::WhisperModelRules {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string chooseVariant(const std::vector<std::string>& preferred, const std::vector<std::string>& supported,
                          const std::string& defaultVariant) {
    for (const auto& name : preferred) {
        if (std::find(supported.begin(), supported.end(), name) != supported.end()) return name;
    }
    return defaultVariant;
}

int sizeMB(std::string_view variant) {
    if (!endsWith(variant, "MB")) return defaultSizeMB;
    const std::string_view head = variant.substr(0, variant.size() - 2);
    // Walks back over the digits before "MB", so "x_632MB" gives 632.
    size_t start = head.size();
    while (start > 0 && isDigit(head[start - 1])) --start;
    const std::string_view digits = head.substr(start);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A bare "MB" has no digits, and a number too large for int fails to parse; both fall back to
    // the default.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return defaultSizeMB;
    return value;
}

std::optional<std::string> spaceRefusal(std::optional<uint64_t> freeBytes) {
    if (!freeBytes || *freeBytes > maxRefusedFreeBytes) return std::nullopt;
    // Whole decimal megabytes, rounded down: 1,999,999,999 bytes reads as 1999, so a refusal never
    // claims 2000 free.
    return std::to_string(*freeBytes / 1'000'000) + " MB free, " + "2000" + " MB needed";
}

std::optional<std::string> checkpointRepository(std::string_view variant) {
    std::string_view name = variant;
    // "_632MB": the compiled size, not part of the checkpoint's name.
    if (endsWith(name, "MB")) {
        size_t start = name.size() - 2;
        while (start > 0 && isDigit(name[start - 1])) --start;
        // The size is cut only with at least one digit and an underscore before it. It must go
        // before the "_turbo" test, which looks at the end: "openai_whisper-large-v3_turbo_632MB"
        // becomes "openai/whisper-large-v3".
        if (start < name.size() - 2 && start > 0 && name[start - 1] == '_') name = name.substr(0, start - 1);
    }
    // "_turbo": a way of compiling for an accelerator; the checkpoint is the same.
    if (endsWith(name, "_turbo")) name = name.substr(0, name.size() - 6);
    const size_t split = name.find('_');
    // Both the owner and the name must be non-empty, so "_x" and "x_" give nothing.
    if (split == std::string_view::npos || split == 0 || split + 1 == name.size()) return std::nullopt;
    return std::string(name.substr(0, split)) + "/" + std::string(name.substr(split + 1));
}

std::optional<double> raisedProgress(double reported, double fraction) {
    // The ceiling means 1.0 is never reported: after 0.99, a fraction of 1.0 answers nothing.
    const double next = std::min(fraction, progressCeiling);
    if (next > reported) return next;
    return std::nullopt;
}

} // namespace murmelo::WhisperModelRules

/*
 * Shortens text from the front until it fits: first the trimmed whole, then endings behind an
 * ellipsis, cut at later and later word starts and at last inside the final word. Candidates go
 * from longer to shorter, so the search stops at the first one that the caller's measure accepts.
 */
#include "MurmeloCore/Shared/TickerText.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <algorithm>

namespace murmelo {

std::string TickerText::tail(std::string_view text, double maxWidth,
                             const std::function<double(const std::string&)>& measure) {
    namespace fnd = platform::foundation;
    const std::string trimmed = fnd::trimmed(text); // valid UTF-8 from here on
    if (trimmed.empty()) return {};
    auto fits = [&](const std::string& candidate) { return measure(candidate) <= maxWidth; };
    if (fits(trimmed)) return trimmed;

    const std::vector<std::size_t> starts = fnd::wordStarts(trimmed);
    for (std::size_t w = 1; w < starts.size(); ++w) {
        std::string candidate = std::string(ellipsis) + trimmed.substr(starts[w]);
        if (fits(candidate)) return candidate;
    }

    // Character by character from the last word's start.
    const std::size_t from = starts.empty() ? 0 : starts.back();
    const std::vector<std::size_t> bounds = fnd::graphemeBoundaries(trimmed);
    for (auto it = std::lower_bound(bounds.begin(), bounds.end(), from); it != bounds.end(); ++it) {
        // A cut at the very end would leave no text behind the ellipsis.
        if (*it >= trimmed.size()) break;
        std::string candidate = std::string(ellipsis) + trimmed.substr(*it);
        if (fits(candidate)) return candidate;
    }
    // Returned without being measured, so it can be wider than maxWidth.
    return std::string(ellipsis);
}

} // namespace murmelo

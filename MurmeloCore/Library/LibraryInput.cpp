/*
 * Turns loosely typed JSON arguments into bounded values for the library. Numbers pass through one
 * shared conversion before limit and offset apply their own ranges, and texts are cut by
 * user-perceived characters, not bytes. Unusable input ends as a default or as no value, not as an
 * error.
 */
#include "MurmeloCore/Library/LibraryInput.h"

#include "MurmeloCore/Library/LibraryMeta.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmelo {

namespace fnd = platform::foundation;

namespace {

// The first `count` user-perceived characters of valid UTF-8.
std::string firstCharacters(const std::string& text, std::size_t count) {
    const std::vector<std::size_t> bounds = fnd::graphemeBoundaries(text);
    // The boundaries include both 0 and the end, so a text of n characters has n + 1 of them.
    if (bounds.size() <= count + 1) return text;
    return text.substr(0, bounds[count]);
}

} // namespace

std::optional<std::string> LibraryInput::query(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    // The UTF-8 is repaired first because firstCharacters needs valid text.
    std::string kept = firstCharacters(fnd::validUtf8(value.get_ref<const std::string&>()), maxQuery);
    if (fnd::trimmed(kept).empty()) return std::nullopt;
    return kept;
}

std::optional<std::int64_t> LibraryInput::number(const Json& value) {
    // Must come before the signed test, which also accepts unsigned values: one above the signed
    // maximum is capped here instead of turning negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Finite values outside the 64-bit range answer nothing, like other unusable arguments.
        if (!std::isfinite(d) || d <= -9223372036854775809.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    return std::nullopt;
}

std::int64_t LibraryInput::limit(const Json& value) {
    const auto n = number(value);
    if (!n) return defaultLimit;
    // 0 becomes 1, 2.9 becomes 2 and 500 becomes 100.
    return std::clamp<std::int64_t>(*n, 1, 100);
}

std::int64_t LibraryInput::offset(const Json& value) {
    const auto n = number(value);
    if (!n || *n < 0) return 0;
    return *n;
}

std::optional<std::string> LibraryInput::id(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (!LibraryMeta::isValidID(text)) return std::nullopt;
    return text;
}

std::string LibraryInput::title(std::string_view text) {
    std::u32string kept;
    for (char32_t c : fnd::codePoints(text)) {
        if (u_charType(static_cast<UChar32>(c)) != U_CONTROL_CHAR) kept.push_back(c);
    }
    // Trimming first keeps leading blanks from using up the allowance; the second trim removes a
    // blank on which the cut may end.
    std::string cut = firstCharacters(fnd::trimmed(fnd::utf8(kept)), maxTitle);
    return fnd::trimmed(cut);
}

} // namespace murmelo

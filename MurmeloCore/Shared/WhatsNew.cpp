/*
 * Turns version strings and caller-supplied times into decisions about one notice. A launch yields
 * a pending record through noteLaunch; the record goes to JSON and back through stored and
 * fromStored, and announce and deadline test it against the running version and the time. Version
 * text is checked by isVersion before its pieces are read as numbers, so malformed text leads to
 * no notice.
 */
#include "MurmeloCore/Shared/WhatsNew.h"

#include "MurmeloCore/Shared/DateSeconds.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace murmelo {

namespace {

// Empty pieces are kept: "1..2" gives three and "" gives one, which is how isVersion gets to
// refuse them. The views point into text, which must outlive them.
std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t from = 0;;) {
        size_t dot = text.find('.', from);
        pieces.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) return pieces;
        from = dot + 1;
    }
}

// Needs a piece that passed isVersion: digits only and at most nine of them, so the value cannot
// overflow.
uint64_t pieceValue(std::string_view piece) {
    uint64_t value = 0;
    for (char c : piece) value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

} // namespace

bool WhatsNew::isVersion(std::string_view text) {
    auto pieces = splitDots(text);
    if (pieces.size() > 4) return false;
    return std::all_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
        return !piece.empty() && piece.size() <= 9 &&
               std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

bool WhatsNew::isNewer(std::string_view version, std::string_view than) {
    if (!isVersion(version) || !isVersion(than)) return false;
    auto a = splitDots(version);
    auto b = splitDots(than);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // 1.2 and 1.2.0 come out equal, and 1.10 is newer than 1.9 because 10 and 9 are compared
        // as numbers.
        uint64_t x = i < a.size() ? pieceValue(a[i]) : 0;
        uint64_t y = i < b.size() ? pieceValue(b[i]) : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::optional<WhatsNew::Pending> WhatsNew::noteLaunch(std::string_view current, const std::optional<std::string>& lastRun,
                                                      bool ranBefore, Date now) {
    if (!isVersion(current)) return std::nullopt;
    // With no stored version ranBefore alone decides. A stored text that is not a version makes
    // isNewer false, so nothing is noted whatever ranBefore says.
    bool note = lastRun ? isNewer(current, *lastRun) : ranBefore;
    if (!note) return std::nullopt;
    return Pending{std::string(current), now};
}

std::optional<std::string> WhatsNew::announce(const std::optional<Pending>& pending, std::string_view current, Date now) {
    // Compared as text, unlike isNewer: a record for 1.2 is not announced by 1.2.0.
    if (!pending || pending->to != current) return std::nullopt;
    double elapsed = secondsSince1970(now) - secondsSince1970(pending->at);
    // The lower bound tolerates a clock set back by up to a day after the launch was noted.
    if (elapsed >= -86400.0 && elapsed < static_cast<double>(ttl.count())) return pending->to;
    return std::nullopt;
}

std::optional<WhatsNew::Date> WhatsNew::deadline(const std::optional<Pending>& pending, std::string_view current, Date now) {
    // Passing announce also proves that pending holds a value. The time returned is the first at
    // which announce gives nothing.
    if (!announce(pending, current, now)) return std::nullopt;
    return pending->at + ttl;
}

std::string WhatsNew::anchor(std::string_view version) {
    auto pieces = splitDots(version);
    if (pieces.size() != 3 || !isVersion(version)) return "mac-latest";
    std::string anchor = "mac";
    for (auto piece : pieces) anchor.append("-").append(piece);
    return anchor;
}

std::optional<WhatsNew::Pending> WhatsNew::Pending::fromStored(const nlohmann::json* stored) {
    if (stored == nullptr || !stored->is_object()) return std::nullopt;
    auto to = stored->find("to");
    auto at = stored->find("at");
    if (to == stored->end() || !to->is_string() || !isVersion(to->get_ref<const std::string&>())) return std::nullopt;
    if (at == stored->end() || !at->is_number()) return std::nullopt;
    auto date = dateFromSecondsSince1970(at->get<double>());
    if (!date) return std::nullopt;
    return Pending{to->get<std::string>(), *date};
}

nlohmann::json WhatsNew::Pending::stored() const { return {{"to", to}, {"at", secondsSince1970(at)}}; }

} // namespace murmelo

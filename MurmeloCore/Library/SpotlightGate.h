#pragma once
// Which desktop index holds the library, and the admission gate of index writes: a batch read
// before the user switched indexing off (or on again) is refused, and an id whose item was removed
// is never admitted again in this process, so late work cannot bring deleted records back.
#include "MurmeloCore/Shared/RawValue.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace murmelo {

enum class SpotlightMode { named, defaultIndex, notes };

template <>
struct RawValues<SpotlightMode> {
    static constexpr std::array<std::pair<SpotlightMode, std::string_view>, 3> table{{
        {SpotlightMode::named, "named"},
        {SpotlightMode::defaultIndex, "default"},
        {SpotlightMode::notes, "notes"},
    }};
};

// The mode of the developer switch "MRMSpotlightMode": a missing or unknown word is named.
SpotlightMode spotlightMode(const std::optional<std::string>& word);

// What a change of mode since the last launch empties.
struct SpotlightCleanup {
    bool changed = false;      // a previous mode was stored and differs from the current one
    bool emptyNamed = false;   // the named index "app.murmelo.library"
    bool emptyDefault = false; // the default index

    bool operator==(const SpotlightCleanup&) const = default;
};
SpotlightCleanup spotlightCleanup(const std::optional<std::string>& previous, SpotlightMode current);

// Thread-safe: every operation holds the gate's mutex throughout.
class SpotlightGate {
public:
    explicit SpotlightGate(bool enabled) : enabled_(enabled) {}

    std::int64_t current() const;
    bool isEnabled() const;
    // A real change flips the flag and advances the generation; an equal value changes nothing.
    void setEnabled(bool enabled);
    void removed(const std::vector<std::string>& ids);
    // The ids to index: empty unless enabled and the generation is current; removed ids left out,
    // the rest in order (duplicates kept).
    std::vector<std::string> admit(const std::vector<std::string>& ids, std::int64_t generation) const;

private:
    mutable std::mutex lock_;
    bool enabled_;
    std::int64_t generation_ = 0;
    std::unordered_set<std::string> removed_;
};

} // namespace murmelo

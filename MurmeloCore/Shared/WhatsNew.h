#pragma once
// Rules of the what's-new notice shown for a while after an update: what a version is, when one is
// newer, when a launch notes a notice, whether and until when it is announced, and the changelog
// anchor of a version. Times are passed in; nothing here reads a clock.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct WhatsNew {
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::string_view lastRunKey = "lastRunVersion";
    static constexpr std::string_view pendingKey = "whatsNewPending";
    static constexpr std::chrono::seconds ttl{1209600}; // 14 days

    struct Pending {
        std::string to; // the version announced
        Date at;        // when the launch of that version noted it

        // Absent unless the value is a dictionary with a version under "to" and a finite number of
        // seconds since 1970 under "at".
        static std::optional<Pending> fromStored(const nlohmann::json* stored);
        // {"to": version, "at": seconds since 1970 as a float}.
        nlohmann::json stored() const;

        bool operator==(const Pending&) const = default;
    };

    // 1 to 4 dot-separated pieces of 1 to 9 ASCII digits each.
    static bool isVersion(std::string_view text);
    static bool shouldRemember(std::string_view version) { return isVersion(version); }
    // Piece by piece from the left, a missing piece counting as 0; false unless both are versions.
    static bool isNewer(std::string_view version, std::string_view than);

    static std::optional<Pending> noteLaunch(std::string_view current, const std::optional<std::string>& lastRun,
                                             bool ranBefore, Date now);
    // The pending version while it is the current one and now lies from one day before its noting to
    // less than `ttl` after it.
    static std::optional<std::string> announce(const std::optional<Pending>& pending, std::string_view current, Date now);
    static std::optional<Date> deadline(const std::optional<Pending>& pending, std::string_view current, Date now);
    // "mac-1-0-3" for 1.0.3; "mac-latest" for anything that is not a three-piece version.
    static std::string anchor(std::string_view version);
};

} // namespace murmelo

#pragma once
// The fixed catalogue of applications in which calls are looked for: seven meeting applications
// and nine browsers, keyed by macOS bundle identifier. Lookups also take the Linux ids of the same
// application (AppIdentifiers), so that what Linux reports finds its row.
#include "MurmeloCore/Shared/RawValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

enum class CallKind { meeting, browser };

template <>
struct RawValues<CallKind> {
    static constexpr std::array<std::pair<CallKind, std::string_view>, 2> table{{
        {CallKind::meeting, "meeting"},
        {CallKind::browser, "browser"},
    }};
};

struct CallApp {
    std::string id;                  // bundle identifier, or the audio group that carries its sound
    std::optional<std::string> name; // absent: the running application's own name is shown
    CallKind kind = CallKind::meeting;
    friend bool operator==(const CallApp&, const CallApp&) = default;
};

struct CallApps {
    // Safari plays and records in WebKit processes, grouped under this id.
    static constexpr std::string_view safariGroup = "com.apple.WebKit";

    // The 16 rows in catalogue order.
    static const std::vector<CallApp>& all();
    // The row with exactly this id, or the row of the application Linux reports by this id;
    // null when there is none. Case-sensitive.
    static const CallApp* app(std::string_view id);
    // Seconds of continuous microphone use before a call is offered: 3 (meeting), 8 (browser).
    static double waitSeconds(CallKind kind);
    // "com.apple.Safari" gives the WebKit group; any other id is returned unchanged.
    static std::string groupId(std::string_view bundleId);
    // The row's name, else a non-empty appName, else the id.
    static std::string displayName(std::string_view id, const std::optional<std::string>& appName);
};

} // namespace murmelo

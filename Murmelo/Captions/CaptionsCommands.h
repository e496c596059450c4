#pragma once
// The bridge's captions commands: the captions view asks once, with "captionsState", for everything
// it needs to draw at once, and the state snapshot carries the hot key's text. Plain functions over
// what the bridge holds, so that the bridge's captions handler and snapshot part are one call each.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::captions {

struct CaptionsCommands {
    static constexpr std::string_view stateCommand = "captionsState";

    // The snapshot's captions entries: {"captionsHotkey": text or null} with the feature, else {}.
    static nlohmann::json fields(bool featureOn, const std::optional<std::string>& hotkey);

    // The reply to "captionsState": the recent rows (oldest first), the translations relayed for
    // them, the palette (or null) and the bar's layout, with 28, false, false for what the layout
    // lacks or holds with the wrong type.
    static nlohmann::json state(const std::vector<nlohmann::json>& rows,
                                const std::map<std::string, nlohmann::json>& translations,
                                const std::optional<std::string>& palette, const nlohmann::json& layout);

    // The feature handler: takes "captionsState" from the captions view only, while the feature is
    // on, and replies once with `state()`; returns false (passed on) for anything else.
    static bool handle(std::string_view cmd, bool featureOn, bool fromCaptionsView,
                       const std::function<nlohmann::json()>& state,
                       const std::function<void(const nlohmann::json&)>& reply);
};

} // namespace murmelo::captions

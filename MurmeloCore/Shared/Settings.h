#pragma once
// The user's settings: a plain value with validation. Every way in (the stored copy in the user
// defaults, every settings command of the page) goes through apply(), which takes what has the
// right type and passes its check and ignores everything else, value by value.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

struct Settings {
    std::optional<std::string> appId;
    bool mic = true;
    std::vector<std::string> languages;
    std::string theme = "auto";
    std::string recognition = "cloud";
    bool ticker = false;
    bool sounds = false;
    bool autosave = true;
    bool spotlight = true;
    int keepDays = 0; // 0 keeps records for ever
    bool radar = false;
    bool captions = false;
    std::optional<std::string> translateTo;
    std::string translateView = "both";
    bool notes = false;
    bool speakers = false;

    static constexpr std::string_view defaultsKey = "settings";
    static constexpr std::array<std::string_view, 20> whisperLanguages = {
        "ru", "en", "uk", "be", "kk", "de", "fr", "es", "it", "pt",
        "pl", "tr", "nl", "cs", "he", "ar", "hi", "zh", "ja", "ko"};
    static constexpr std::array<std::string_view, 2> recognitions = {"cloud", "local"};
    static constexpr std::array<int, 3> keepDaysChoices = {0, 30, 90};
    static constexpr std::array<std::string_view, 3> translateViews = {"original", "translation", "both"};
    static constexpr std::array<std::string_view, 3> themes = {"auto", "dark", "light"};

    // The defaults; `languages` from the user's preferred languages at this moment.
    Settings();

    // The defaults with the dictionary stored under "settings" applied; a missing or
    // non-dictionary entry gives the defaults.
    static Settings load(const platform::defaults::UserDefaults& from);
    // Changes the fields named in `changes` whose values are valid; never fails. A value that is
    // not a dictionary changes nothing.
    void apply(const nlohmann::json& changes);
    // Replaces the entry under "settings" with the stored form (absent optionals left out).
    void save(platform::defaults::UserDefaults& to) const;
    // Page form: all sixteen fields, absent optionals as null.
    nlohmann::json json() const;

    static bool isLanguageTag(std::string_view text);
    static std::vector<std::string> defaultLanguages();
    // The first preferred language whose primary subtag is one of `whisperLanguages`, else "en".
    static std::vector<std::string> defaultLanguages(const std::vector<std::string>& preferred);

    bool usesCloud(bool localPossible) const { return recognition == "cloud" || !localPossible; }

    bool operator==(const Settings&) const = default;

private:
    nlohmann::json stored() const;
};

} // namespace murmelo

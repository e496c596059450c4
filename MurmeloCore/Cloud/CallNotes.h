#pragma once
// Call notes as the hosted summarising service gives them: a gist, decisions, action items and a
// follow-up message, read by a forgiving reader that cleans every text, cuts it to a fixed length,
// drops items without text and caps the lists, so that whatever comes back the page gets a bounded,
// tidy result. The same reader runs again on notes read back from a record. Lengths count
// user-perceived characters.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct CallNotes {
    static constexpr size_t maxDecisions = 6;
    static constexpr size_t maxActions = 8;
    static constexpr size_t maxOwnerChars = 40;

    enum class Who { me, other };
    static std::optional<Who> who(std::string_view text); // exactly "me" or "other"

    struct Decision {
        std::string text;
        double t = -1; // seconds into the call; -1: none
        bool operator==(const Decision&) const = default;
    };
    struct Action {
        Who who = Who::other;
        std::string owner;
        std::string text;
        double t = -1;
        bool operator==(const Action&) const = default;
    };
    struct Followup {
        std::string subject;
        std::string body;
        bool operator==(const Followup&) const = default;
    };

    std::string gist;
    std::vector<Decision> decisions;
    std::vector<Action> actions;
    Followup followup;
    bool operator==(const CallNotes&) const = default;

    // The service's summary object; nothing when it is no object or yields no gist, decision or
    // action. lang serves only the dash clean-up.
    static std::optional<CallNotes> parse(const nlohmann::json* summary, std::optional<std::string_view> lang = std::nullopt);
    // The page's form: always "gist", "decisions", "actions" and "followup".
    nlohmann::json json() const;

    // Blanks and line breaks of every kind collapsed to single spaces, none at the ends.
    static std::string oneLine(std::string_view text);
};

} // namespace murmelo

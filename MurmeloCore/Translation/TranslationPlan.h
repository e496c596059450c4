#pragma once
// The pure rules of translation: the page's "translateRows" arguments checked into a request, speech
// codes mapped onto translation languages and compared, rows grouped by source language with the ones
// needing no translation set apart, groups cut into batches, answers cleaned, the target list ordered
// and the page's reply built. No state; lengths are characters (extended grapheme clusters).
#include "MurmeloCore/Translation/TranslationTypes.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

struct TranslationPlan {
    static constexpr size_t maxRows = 64;
    static constexpr size_t maxChars = 20000;
    static constexpr size_t batchCount = 16;
    static constexpr size_t batchChars = 4000;
    static constexpr size_t maxHosts = 3;
    static constexpr double jobTimeoutSec = 30.0;
    static constexpr std::string_view tooManyRows = "too many rows";
    static constexpr std::string_view badRows = "bad rows";
    static constexpr size_t maxRowIdLength = 128;

    struct Request {
        std::string target;
        std::vector<TranslationRow> rows;
        bool operator==(const Request&) const = default;
    };

    enum class ParseError { tooMany, bad };
    static std::string_view message(ParseError error);

    // The "translateRows" arguments as a request, or why they are refused.
    static std::variant<Request, ParseError> parse(const nlohmann::json& args);

    static TranslationSkip reason(TranslationFailure failure);
    // None for an installed pair: translate it.
    static std::optional<TranslationSkip> reason(TranslationPairStatus status);

    struct SourceGroup {
        std::string source; // after whisperToLocale
        std::vector<TranslationRow> rows;
        bool operator==(const SourceGroup&) const = default;
    };
    struct Plan {
        std::vector<SourceGroup> groups;     // in order of first occurrence
        std::vector<TranslationRow> unknown; // text without a language: identified, then planned again
        std::vector<std::string> same;       // blank or already in the target language
        bool operator==(const Plan&) const = default;
    };

    static std::string whisperToLocale(std::string_view code);
    static bool isSame(std::string_view a, std::string_view b);
    static std::optional<std::string> code(const std::optional<std::string>& language, const std::optional<std::string>& script,
                                           const std::optional<std::string>& region);
    static std::vector<std::string> languageList(const std::vector<std::string>& codes, const std::optional<std::string>& preferred);
    static Plan plan(const std::vector<TranslationRow>& rows, std::string_view target);
    static std::vector<std::vector<TranslationRow>> batches(const std::vector<TranslationRow>& rows, size_t maxCount, size_t maxChars);
    static std::optional<std::string> clean(std::string_view text, std::string_view target);
    // The rows of the page's answer: none when the current target is absent or another than the
    // request's; otherwise one per request row, "failed" where the results have none.
    static nlohmann::json reply(const std::vector<TranslationRow>& rows, const std::map<std::string, TranslatedRow>& results,
                                std::string_view target, const std::optional<std::string>& current);
};

} // namespace murmelo

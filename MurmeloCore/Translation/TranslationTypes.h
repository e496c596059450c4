#pragma once
// The vocabulary of translation: the rows the page asks to have translated, the outcome of each row
// and its page form, why a row stays untranslated, the state of a language pair, the classes of
// translation failure, and the two developer switches ("MRMTranslateMode", "MRMTranslateDownload").
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct TranslationRow {
    std::string id;
    std::string text;
    std::optional<std::string> lang; // the speech engine's code the row carries, when it has one
    bool operator==(const TranslationRow&) const = default;
};

enum class TranslationSkip { same, unsupported, download, failed };
std::string_view rawValue(TranslationSkip skip);

enum class TranslationPairStatus { installed, supported, unsupported };
std::string_view rawValue(TranslationPairStatus status);

enum class TranslationFailure { unidentified, unsupported, notInstalled, other };

struct TranslatedRow {
    std::string id;
    std::optional<std::string> text;
    std::optional<TranslationSkip> reason;
    std::optional<std::string> from; // the source language taken, told with unsupported and download

    static TranslatedRow translated(std::string id, std::string text) { return {std::move(id), std::move(text), {}, {}}; }
    static TranslatedRow skipped(std::string id, TranslationSkip reason, std::optional<std::string> from = {}) {
        return {std::move(id), {}, reason, std::move(from)};
    }
    // {"id", "text"} or {"id", "reason"} with "from" for unsupported and download.
    nlohmann::json json() const;
    bool operator==(const TranslatedRow&) const = default;
};

enum class TranslationMode { hostWindow, off };
enum class TranslationDownload { sheet, settings };

// The build value unless the override names a case, in any mix of capitals.
TranslationMode resolve(TranslationMode build, const std::optional<std::string>& override);
TranslationDownload resolve(TranslationDownload build, const std::optional<std::string>& override);

} // namespace murmelo

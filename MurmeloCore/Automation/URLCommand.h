#pragma once
// Links of the "murmelo" scheme as commands: the grammar that turns one link string into a command
// or an error, and the command's rate-limit key and log labels. Pure: no state, no system service.
//
//   murmelo://start?app=zoom&mic=1    murmelo:///stop?copy=yes&timestamps=on    murmelo:copy
//
// Links are limited in UTF-8 bytes, the "app" value in characters (grapheme clusters).
#include "MurmeloCore/Shared/RawValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murmelo {

enum class CopyFormat { plain, stamps };

template <>
struct RawValues<CopyFormat> {
    static constexpr std::array<std::pair<CopyFormat, std::string_view>, 2> table{{
        {CopyFormat::plain, "plain"},
        {CopyFormat::stamps, "stamps"},
    }};
};

struct URLCommandError {
    enum class Kind { unknownCommand, badValue, notOurScheme, tooLong, malformed };
    Kind kind = Kind::malformed;
    // unknownCommand: the command word in loggable form; badValue: "app", "mic", "copy" or "stamps".
    std::string detail;

    static URLCommandError unknownCommand(std::string word) { return {Kind::unknownCommand, std::move(word)}; }
    static URLCommandError badValue(std::string name) { return {Kind::badValue, std::move(name)}; }
    static URLCommandError notOurScheme() { return {Kind::notOurScheme, {}}; }
    static URLCommandError tooLong() { return {Kind::tooLong, {}}; }
    static URLCommandError malformed() { return {Kind::malformed, {}}; }

    // "unknown command launch", "bad app", "not a murmelo link", "too long", "malformed".
    std::string logLabel() const;
    // Lower-cased, only the characters [a-z0-9._-] kept, at most 32 of them. Never fails.
    static std::string loggable(std::string_view piece);

    friend bool operator==(const URLCommandError&, const URLCommandError&) = default;
};

struct URLCommand {
    struct Start {
        std::optional<std::string> app; // trimmed; absent when not given or blank
        std::optional<bool> mic;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct Stop {
        std::optional<CopyFormat> copy; // absent: nothing is copied
        friend bool operator==(const Stop&, const Stop&) = default;
    };
    struct Copy {
        CopyFormat format = CopyFormat::plain;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct Show {
        friend bool operator==(const Show&, const Show&) = default;
    };
    struct Toggle {
        friend bool operator==(const Toggle&, const Toggle&) = default;
    };

    std::variant<Start, Stop, Copy, Show, Toggle> value;

    static constexpr std::string_view scheme = "murmelo";
    static constexpr std::size_t maxLength = 2048;   // UTF-8 bytes of the whole link
    static constexpr std::size_t maxAppLength = 128; // characters of the "app" value
    static constexpr std::string_view appCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._ -";

    using Result = std::variant<URLCommand, URLCommandError>;
    static Result parse(std::string_view link);

    template <typename T>
    const T* as() const { return std::get_if<T>(&value); }

    // "start", "stop", "copy", "show" or "toggle".
    std::string_view name() const;
    // Two links that mean the same command share the key: "start|zoom|1", "stop|", "copy|stamps", "show".
    std::string key() const;
    // "start", "start Zoom", "stop", "stop+copy", "copy", "show", "toggle".
    std::string logLabel() const;

    friend bool operator==(const URLCommand&, const URLCommand&) = default;
};

} // namespace murmelo

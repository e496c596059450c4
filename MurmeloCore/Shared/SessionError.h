#pragma once
// The failure of a live start, an audio encoding or the backend's sign-in: the page's error code and an optional detail.
#include "MurmeloCore/Shared/ErrorCode.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace murmelo {

class SessionError : public std::runtime_error {
public:
    explicit SessionError(ErrorCode code, std::optional<std::string> detail = std::nullopt)
        : std::runtime_error(describe(code, detail)), code(code), detail(std::move(detail)) {}

    ErrorCode code;
    std::optional<std::string> detail;

private:
    static std::string describe(ErrorCode code, const std::optional<std::string>& detail) {
        std::string text(rawValue(code));
        if (detail) text += ": " + *detail;
        return text;
    }
};

} // namespace murmelo

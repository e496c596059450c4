#pragma once
// Why a live start or an audio encoding failed: the page's error code and an optional detail.
#include "MurmeloCore/Shared/ErrorCode.h"

#include <exception>
#include <optional>
#include <string>

namespace murmelo {

struct SessionError : std::exception {
    ErrorCode code;
    std::optional<std::string> detail;

    explicit SessionError(ErrorCode code, std::optional<std::string> detail = std::nullopt)
        : code(code), detail(std::move(detail)), message_(rawValue(code)) {
        if (this->detail) {
            message_ += ": ";
            message_ += *this->detail;
        }
    }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace murmelo

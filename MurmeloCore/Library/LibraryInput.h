#pragma once
// The page's library arguments made safe before the library sees them. Each rule takes the
// argument's JSON value; a missing key is passed as null. No rule fails.
#include "Platform/Foundation/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct LibraryInput {
    static constexpr int maxTitle = 200;    // user-perceived characters
    static constexpr int maxQuery = 200;    // user-perceived characters
    static constexpr int defaultLimit = 50; // page size when none is given

    using Json = platform::foundation::Json;

    // The first 200 characters of a text that is not blank, untrimmed.
    static std::optional<std::string> query(const Json& value);
    // 1...100, 50 when not a number.
    static std::int64_t limit(const Json& value);
    // 0 or more, 0 when not a number or negative.
    static std::int64_t offset(const Json& value);
    // A text in the form of a record id.
    static std::optional<std::string> id(const Json& value);
    // Controls dropped, trimmed, cut to 200 characters, trimmed again; may be empty.
    static std::string title(std::string_view text);

private:
    // An integer, or a finite double within the 64-bit range truncated toward zero.
    static std::optional<std::int64_t> number(const Json& value);
};

} // namespace murmelo

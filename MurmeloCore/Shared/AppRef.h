#pragma once
// The application a record or a live session belongs to.
#include <string>

namespace murmelo {

struct AppRef {
    std::string id;   // bundle identifier (or the Linux id), or "system" for the whole system's sound
    std::string name; // display name

    bool operator==(const AppRef&) const = default;
};

} // namespace murmelo

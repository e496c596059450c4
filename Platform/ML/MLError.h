#pragma once
// The ML layer's error: what() is a readable message that names the model file, feature or
// tensor concerned.
#include <stdexcept>
#include <string>

namespace platform::ml {

class MLModelError : public std::runtime_error {
public:
    explicit MLModelError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace platform::ml

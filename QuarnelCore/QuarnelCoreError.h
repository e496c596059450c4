#pragma once
#include <stdexcept>
#include <string>

namespace quarnel {

// The support library's error; its one case carries the message, which is also its description.
class QuarnelCoreError : public std::runtime_error {
public:
    enum class Kind { invalidConfiguration };
    static QuarnelCoreError invalidConfiguration(std::string message) {
        return QuarnelCoreError(Kind::invalidConfiguration, std::move(message));
    }
    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

private:
    QuarnelCoreError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

} // namespace quarnel

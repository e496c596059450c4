#pragma once
// The message a model-layer failure carries, for tests that compare it.
#include "Platform/ML/MLError.h"

#include <functional>
#include <string>

namespace testsupport {

// The message of the MLModelError `action` throws; "no error" when it throws none (any other
// exception passes through and fails the test).
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::ml::MLModelError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace testsupport

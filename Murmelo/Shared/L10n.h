#pragma once
// The interface language: Russian texts when the user's first preferred language begins with "ru",
// English otherwise. Decided once per process, at the first question.
#include <string>
#include <vector>

namespace murmelo {

struct L10n {
    // Thread-safe; fixed for the life of the process.
    static bool russian();
    // The rule itself, for a given list of preferred languages.
    static bool isRussian(const std::vector<std::string>& preferred);
};

} // namespace murmelo

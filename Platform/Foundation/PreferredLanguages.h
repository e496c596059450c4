#pragma once
// The user's preferred languages, most preferred first, as tags such as "pt-BR".
// On Linux they come from LANGUAGE (a colon list), then the first non-empty of LC_ALL, LC_MESSAGES
// and LANG (the locale that chooses message texts). Codesets and modifiers are dropped
// ("pt_BR.UTF-8@euro" gives "pt-BR"); "C" and "POSIX" name no language; repeats are dropped.
#include <functional>
#include <string>
#include <vector>

namespace platform::foundation {

using EnvironmentReader = std::function<const char*(const char* name)>;

std::vector<std::string> preferredLanguages();
std::vector<std::string> preferredLanguages(const EnvironmentReader& environment);

} // namespace platform::foundation

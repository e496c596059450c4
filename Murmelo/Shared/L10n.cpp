/*
 * Only the first entry counts, compared without regard to ASCII case: {"RU-ru", "en"} gives true,
 * {"en", "ru"} false.
 */
#include "Murmelo/Shared/L10n.h"

#include "Platform/Foundation/PreferredLanguages.h"

namespace murmelo {

bool L10n::isRussian(const std::vector<std::string>& preferred) {
    // No preference at all means English.
    if (preferred.empty()) return false;
    const std::string& first = preferred.front();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return first.size() >= 2 && lower(first[0]) == 'r' && lower(first[1]) == 'u';
}

bool L10n::russian() {
    // Later language changes have no effect.
    static const bool value = isRussian(platform::foundation::preferredLanguages());
    return value;
}

} // namespace murmelo

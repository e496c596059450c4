/*
 * Creates the file-backed defaults store on first use and never deletes it, so the returned
 * reference stays valid during static teardown too.
 */
#include "Murmelo/Shared/Defaults.h"

#include "Murmelo/Shared/AppLog.h"
#include "Platform/Defaults/FileDefaults.h"

namespace murmelo {

platform::defaults::UserDefaults& Defaults::standard() {
    static auto* store = new platform::defaults::FileDefaults(platform::defaults::FileDefaults::standardPath(),
                                                              [](const std::string& message) { mrmLog(message); });
    return *store;
}

} // namespace murmelo

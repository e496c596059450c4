/*
 * Collects the lower-case ids of the applications registered for https links, using GIO.
 */
#include "Murmelo/Automation/Browsers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace murmelo {

AutomationPolicy::Handlers GioBrowserCatalog::httpsHandlers() const {
    AutomationPolicy::Handlers handlers;
    GList* all = g_app_info_get_all_for_type("x-scheme-handler/https");
    for (GList* item = all; item; item = item->next) {
        const char* id = g_app_info_get_id(G_APP_INFO(item->data));
        // GIO gives no id for an application without a desktop file.
        if (!id) continue;
        std::string name(id);
        if (constexpr std::string_view suffix = ".desktop"; name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        // tolower() needs an unsigned char value; a negative char would be undefined behaviour.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!name.empty()) handlers.insert(std::move(name));
    }
    g_list_free_full(all, g_object_unref);
    return handlers;
}

} // namespace murmelo

/*
 * Sorts an address by its parsed scheme, for the private scheme also by host, user and port, and
 * builds the address a view starts with.
 */
#include "Platform/Web/LinkPolicy.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace platform::web {

LinkDecision decideLink(std::string_view address) {
    // The C parser would stop at a NUL and judge just the text before it.
    if (address.find('\0') != std::string_view::npos) return LinkDecision::cancel;
    const std::string text(address);
    char *scheme = nullptr, *userinfo = nullptr, *host = nullptr;
    int port = -1;
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &port, nullptr, nullptr, nullptr,
                     nullptr))
        return LinkDecision::cancel;
    // A part that is absent becomes empty text, so an address without a scheme ends in the final
    // cancel.
    auto lower = [](const char* s) {
        std::string out(s ? s : "");
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    const std::string s = lower(scheme), h = lower(host);
    const bool hasUser = userinfo != nullptr;
    g_free(scheme);
    g_free(userinfo);
    g_free(host);
    if (s == "mrm-app") return h == "app" && !hasUser && port == -1 ? LinkDecision::load : LinkDecision::cancel;
    if (s == "http" || s == "https" || s == "mailto") return LinkDecision::openOutside;
    return LinkDecision::cancel;
}

std::string pageAddress(std::string_view route) {
    std::string address = "mrm-app://app/index.html";
    if (!route.empty()) address += "#" + std::string(route);
    return address;
}

} // namespace platform::web

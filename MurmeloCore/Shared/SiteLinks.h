#pragma once
// Addresses on the product's web site (the browser-extension install page with campaign tags, a
// version's changelog entry) and the check that an address is one of the product's own tagged links.
// The site's base address is the caller's; an unusable site (not https, no host) gives no address.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct SiteLinks {
    // 1 to 64 characters, each an ASCII letter or digit, ".", "_" or "-".
    static bool isTagValue(std::string_view text);
    // <site>/install/?utm_source=mac&utm_medium=<medium>&utm_campaign=chrome
    static std::optional<std::string> chromeExtension(std::string_view site, std::string_view medium);
    // <site>/changelog/#<anchor of the version>
    static std::optional<std::string> changelog(std::string_view site, std::string_view version);
    // An https address on exactly this host whose query holds each tag exactly once, with exactly
    // that (valid) value.
    static bool isOurs(const std::optional<std::string>& address, std::string_view host,
                       const std::map<std::string, std::string>& tags);
};

} // namespace murmelo

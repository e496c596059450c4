/*
 * Builds the site's addresses and checks them against the site's own host. Tagged and anchored
 * links come from SiteLinks, with a plain page as the fallback when it gives none. The self check
 * builds the links from a given base and collects the names of those that fail, so a fallback that
 * lost its tags or anchor is reported too.
 */
#include "MurmeloCore/Shell/Links.h"

#include "MurmeloCore/Shared/SiteLinks.h"

#include <map>
#include <optional>

namespace murmelo::shell::Links {

namespace {

std::string on(std::string_view base, std::string_view path) { return std::string(base) + std::string(path); }

// The host of an "https://host" base; empty for anything else.
std::string hostOf(std::string_view base) {
    constexpr std::string_view scheme = "https://";
    // A base shorter than the scheme is fine: substr clamps the length and the comparison fails.
    if (base.substr(0, scheme.size()) != scheme) return {};
    auto rest = base.substr(scheme.size());
    // Stops at the path, query or fragment; with none of these the whole rest is the host.
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

} // namespace

const std::string& privacy() {
    // Built on the first call and kept, so the returned reference stays valid afterwards.
    static const std::string address = on(site, "/privacy/");
    return address;
}

const std::string& terms() {
    static const std::string address = on(site, "/terms/");
    return address;
}

const std::string& support() {
    static const std::string address = on(site, "/contact/");
    return address;
}

std::string chromeExtension(std::string_view medium, std::string_view base) {
    if (auto tagged = SiteLinks::chromeExtension(base, medium)) return *tagged;
    return on(base, "/install/");
}

std::string changelog(std::string_view version, std::string_view base) {
    if (auto anchored = SiteLinks::changelog(base, version)) return *anchored;
    return on(base, "/changelog/");
}

std::vector<std::string> selftestProblems(std::string_view base) {
    using Tags = std::map<std::string, std::string>;
    auto chromeTags = [](const char* medium) {
        return Tags{{"utm_source", "mac"}, {"utm_medium", medium}, {"utm_campaign", "chrome"}};
    };
    struct Row {
        const char* name;
        std::string address;
        Tags tags;
    };
    // The fixed pages take no base. For the real site their own functions are tested; for another
    // base the same paths are joined here, and must be kept equal to those above.
    const bool fixed = base == site;
    const Row rows[] = {
        {"site", std::string(base), {}},
        {"privacy", fixed ? privacy() : on(base, "/privacy/"), {}},
        {"terms", fixed ? terms() : on(base, "/terms/"), {}},
        {"support", fixed ? support() : on(base, "/contact/"), {}},
        {"chrome menu", chromeExtension("menu", base), chromeTags("menu")},
        {"chrome statusmenu", chromeExtension("statusmenu", base), chromeTags("statusmenu")},
        {"changelog", changelog("0.1.3", base), {}},
    };
    const auto host = hostOf(base);
    std::vector<std::string> problems;
    // An unusable base has no host, so every row is reported.
    for (const auto& row : rows)
        if (host.empty() || !SiteLinks::isOurs(row.address, host, row.tags)) problems.emplace_back(row.name);
    auto address = changelog("0.1.3", base);
    auto hash = address.find('#');
    // The row check covers host and tags but not the fragment, so the anchor is tested apart: the
    // plain change log has no "#" and fails here.
    if (hash == std::string::npos || address.substr(hash + 1) != "mac-0-1-3") problems.emplace_back("changelog anchor");
    return problems;
}

} // namespace murmelo::shell::Links

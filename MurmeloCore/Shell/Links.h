#pragma once
// The addresses of the product's web site that the program opens, built on one site constant with
// the shared site-link rules, and the self check that each of them really is the site's own.
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::shell::Links {

// The product's site: https, a host, no path.
inline constexpr std::string_view site = "https://murmelo.app";

const std::string& privacy();
const std::string& terms();
const std::string& support();
// The extension's install page tagged with where the user came from ("menu", "statusmenu"); the bare
// install page for a medium the tag rules refuse.
std::string chromeExtension(std::string_view medium, std::string_view base = site);
// The change log anchored at the version; the bare change log when no anchor can be made.
std::string changelog(std::string_view version, std::string_view base = site);
// The names of the links that are not the site's own ("site", "privacy", ..., "changelog anchor");
// empty when every link is in order. The base is a parameter so a broken constant can be tried.
std::vector<std::string> selftestProblems(std::string_view base = site);

} // namespace murmelo::shell::Links

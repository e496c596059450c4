#pragma once
// Which navigations a view makes: the page under "mrm-app://app/" loads in the view (any path or
// fragment); web and mail links ("http", "https", "mailto", any case) go to the user's default
// application while the view stays where it is; everything else (other hosts of the private scheme,
// "about:blank", "file", "data", "javascript", other programs' schemes, text that is no address) is refused.
// Pure; any thread.
#include <string>
#include <string_view>

namespace platform::web {

enum class LinkDecision { load, openOutside, cancel };

LinkDecision decideLink(std::string_view address);

// The page's address in a view: "mrm-app://app/index.html", and "#<route>" for a satellite's route.
std::string pageAddress(std::string_view route = {});

} // namespace platform::web

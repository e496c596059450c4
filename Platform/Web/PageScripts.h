#pragma once
// The scripts a view runs in its page.
//
// `documentStartScript()` runs before any page script in the top frame. It defines `window.__mrmEmit`
// as a property: reading it gives a dispatcher, and the page listens by assigning its handler to it
// (`window.__mrmEmit = fn`, the contract a page meets). Events that arrive before the page listens are
// queued (the latest 2000) and handed over in order, in a microtask after the assignment. A page that
// declares a global `function __mrmEmit` instead gets the queued events once its document is parsed.
// Pure; any thread.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace platform::web {

const std::string& documentStartScript();

// "window.__mrmEmit && window.__mrmEmit(<event as JSON>)"; invalid UTF-8 in strings is replaced.
std::string emitScript(const nlohmann::json& event);

inline constexpr std::size_t pageEventQueueLimit = 2000;

} // namespace platform::web

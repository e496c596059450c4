// The automation installer: links and command-line requests into the automation host.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::AutomationState {};

void AppDelegate::installAutomation() {}

void AppDelegate::deliverWaitingLinks() {}

std::vector<std::string> AppDelegate::openLinks(const std::vector<std::string>& uris) { return uris; }

} // namespace murmelo::shell

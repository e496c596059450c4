// The radar installer: the call radar, its host and the callout panel.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::RadarState {};

void AppDelegate::installRadar() {}

void AppDelegate::radarPopoverShown() {}

void AppDelegate::radarPopoverClosed() {}

void AppDelegate::radarPinned() {}

void AppDelegate::radarMenuRows(StatusMenuState&) {}

bool AppDelegate::radarMenuAction(const std::string&) { return false; }

} // namespace murmelo::shell

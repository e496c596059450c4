// The captions installer: the captions host, its bar and hot key.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::CaptionsState {};

void AppDelegate::installCaptions() {}

void AppDelegate::captionsTerminate() {}

void AppDelegate::captionsMenuRows(StatusMenuState&) {}

bool AppDelegate::captionsMenuAction(const std::string&) { return false; }

} // namespace murmelo::shell

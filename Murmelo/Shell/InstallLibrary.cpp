// The library, links and notes installers.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::LibraryState {};

void AppDelegate::installLibrary() {}

void AppDelegate::installNotes() {}

void AppDelegate::libraryMenuRows(StatusMenuState&) {}

bool AppDelegate::libraryMenuAction(const std::string&) { return false; }

} // namespace murmelo::shell

// The files installer: the one file queue and every way files reach it.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::FilesState {};

void AppDelegate::installFiles() {}

bool AppDelegate::filesRunning() const { return false; }

std::vector<std::string> AppDelegate::openFiles(const std::vector<std::string>& uris) { return uris; }

void AppDelegate::filesMenuRows(StatusMenuState&) {}

bool AppDelegate::filesMenuAction(const std::string&) { return false; }

} // namespace murmelo::shell

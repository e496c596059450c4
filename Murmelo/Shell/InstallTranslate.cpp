// The translation installer: the on-device translator and its page commands.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::TranslateState {};

void AppDelegate::installTranslate() {}

void AppDelegate::translateTerminate() {}

} // namespace murmelo::shell

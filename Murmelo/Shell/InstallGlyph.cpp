// The glyph installer: the animated tray icon, its ticker label and the bridge's glyph hooks.
#include "Murmelo/Shell/AppDelegate.h"

namespace murmelo::shell {

struct AppDelegate::GlyphState {};

void AppDelegate::installGlyph() {}

void AppDelegate::showGlyph(bool) {}

void AppDelegate::nudgeGlyph() {}

} // namespace murmelo::shell

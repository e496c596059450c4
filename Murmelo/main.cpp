#include "Murmelo/Shared/Version.h"
#include "Murmelo/Shell/AppDelegate.h"
#include "Murmelo/Shell/AppMover.h"
#include "Murmelo/Shell/LegacyMigration.h"
#include "Murmelo/Shell/MenuBarIcon.h"
#include "Murmelo/Shell/SelfCheck.h"
#include "Murmelo/Shell/ShellRules.h"
#include "Murmelo/Shell/ShellSystem.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    using Kind = murmelo::shell::EntryMode::Kind;
    auto mode = murmelo::shell::entryMode({args.begin() + 1, args.end()});
    switch (mode.kind) {
    case Kind::selftest: {
        auto check = murmelo::shell::runSelfCheck();
        std::fputs(check.line.c_str(), stdout);
        return check.status;
    }
    case Kind::glyphSheet:
        return murmelo::shell::MenuBarIcon::writeSheet(mode.folder) ? 0 : 1;
    case Kind::usage:
        std::fputs("usage: --glyph-sheet <dir>\n", stderr);
        return 2;
    case Kind::normal:
        break;
    }
    // Before anything reads the data folder or the user defaults.
    murmelo::shell::LegacyMigration::run();
    if (murmelo::shell::AppMover::offerIfNeededHere({args.begin() + 1, args.end()})) return 0;
    return murmelo::shell::runApplication(args, murmelo::shell::systemServices);
}

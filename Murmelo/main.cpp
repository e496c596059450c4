#include "Murmelo/Shared/Version.h"
#include "Murmelo/Shell/AppMover.h"
#include "Murmelo/Shell/LegacyMigration.h"
#include "Murmelo/Shell/MenuBarIcon.h"
#include "Murmelo/Shell/SelfCheck.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--selftest") == 0) {
        auto check = murmelo::shell::runSelfCheck();
        std::fputs(check.line.c_str(), stdout);
        return check.status;
    }
    if (argc > 2 && std::strcmp(argv[1], "--glyph-sheet") == 0) return murmelo::shell::MenuBarIcon::writeSheet(argv[2]) ? 0 : 1;
    // Before anything reads the data folder or the user defaults.
    murmelo::shell::LegacyMigration::run();
    if (murmelo::shell::AppMover::offerIfNeededHere(std::vector<std::string>(argv + 1, argv + argc))) return 0;
    std::fprintf(stderr,
                 "Murmelo %s: the desktop shell is not built yet; the speech engine and the application's "
                 "rules are available to the tests. Try --selftest.\n",
                 murmelo::version().c_str());
    return 0;
}

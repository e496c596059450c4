#include "Murmelo/Shared/Version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--selftest") == 0) {
        std::printf("selftest: version %s ok\n", murmelo::version().c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "Murmelo %s: the desktop shell is not built yet; the speech engine and the application's "
                 "rules are available to the tests. Try --selftest.\n",
                 murmelo::version().c_str());
    return 0;
}

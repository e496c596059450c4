// Prints what file intake learns about a file, as JSON, or the "file-..." code it is refused with.
#include "Murmelo/Files/FileIntake.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"Prints a file's intake verdict as JSON, or its file-... error code"};
    std::string path;
    app.add_option("file", path, "The audio or video file (a path or a file:// URI)")->required();
    CLI11_PARSE(app, argc, argv);

    using namespace murmelo;
    // Refused before inspect() is called, with the code on standard output, where the JSON would
    // otherwise be.
    if (!FileIntake::isSupported(path)) {
        std::cout << FileError(FileError::Case::unsupported).errorCode() << "\n";
        return 1;
    }
    try {
        auto info = FileIntake::inspect(path);
        nlohmann::json out = {{"name", info.name},       {"extension", info.ext},
                              {"bytes", info.bytes},     {"duration", info.durationSec},
                              {"video", info.video},     {"fingerprint", info.fingerprint}};
        // Printed only once everything is known, so the output is either the JSON or a code.
        // Turning the text to JSON can throw as well, on a name that is not UTF-8, and is caught
        // below.
        std::cout << out.dump() << "\n";
        return 0;
    } catch (...) {
        // Maps whatever was thrown to a code, so no exception leaves the command.
        std::cout << FileIntake::reportedError(std::current_exception()).errorCode() << "\n";
        return 1;
    }
}

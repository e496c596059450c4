// The program's self check reports the translation service as the user's defaults leave it, reading
// them without writing anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Run {
    std::string out;
    // Stays -1 if the program could not be started, so the test fails on the status.
    int status = -1;
};

// Runs the program through a shell with `configHome` as its configuration folder and collects
// standard output. The single quotes keep paths with spaces whole. Reading goes on to the end of
// the output before `pclose` waits for the exit code.
Run selftest(const fs::path& configHome) {
    fs::path program = fs::path(MURMELO_BINARY_DIR) / "bin" / "murmelo";
    std::string command = "env XDG_CONFIG_HOME='" + configHome.string() + "' '" + program.string() + "' --selftest";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
}

} // namespace

TEST(SelfCheckTranslation, TheLineEndsWithTheTranslationWord) {
    if (!fs::exists(fs::path(MURMELO_SOURCE_DIR) / "resources/web/index.html"))
        GTEST_SKIP() << "the page is not in resources/web yet";
    fs::path home = fs::temp_directory_path() / ("selfcheck-translation-" + std::to_string(::getpid()));
    fs::remove_all(home);
    // Must exist beforehand, because writing the defaults file does not create folders.
    fs::create_directories(home / "Murmelo");

    struct Case {
        const char* defaults; // nullptr: no defaults file
        const char* word;
    };
    // Only the word "off", in either case, switches the service off. A missing file, a value that
    // is not a string and text that is not JSON all leave it available.
    const Case cases[] = {
        {nullptr, "available"},
        {R"({"MRMTranslateMode": "off"})", "off"},
        {R"({"MRMTranslateMode": "OFF", "settings": {}})", "off"},
        {R"({"MRMTranslateMode": 3})", "available"},
        {"not json", "available"},
    };
    for (const auto& c : cases) {
        fs::path file = home / "Murmelo" / "defaults.json";
        // Removes the file of the previous case, so that a case without defaults really starts
        // with none.
        fs::remove(file);
        // The stream is a temporary, so the file is written and closed before the program starts.
        if (c.defaults) std::ofstream(file) << c.defaults;
        auto run = selftest(home);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(run.out.ends_with(std::string(", translation ") + c.word + "\n")) << (c.defaults ? c.defaults : "none") << ": " << run.out;
        // Read only: the file is as it was, and no other file appeared.
        if (c.defaults) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), c.defaults);
        }
        // Counts the folder's entries: one if the case wrote a file, otherwise none, so a defaults
        // file created by the program would be noticed.
        EXPECT_EQ(std::distance(fs::directory_iterator(home / "Murmelo"), fs::directory_iterator{}), c.defaults ? 1 : 0);
    }
    fs::remove_all(home);
}

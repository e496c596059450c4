#include "Murmelo/Shell/SelfCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace murmelo::shell;
namespace fs = std::filesystem;

namespace {

struct SelfCheckFixture : ::testing::Test {
    // The process id keeps test programs running side by side out of each other's files.
    fs::path bundle = fs::temp_directory_path() / ("selfcheck-" + std::to_string(::getpid())) / "share" / "murmelo";
    SelfCheckInputs inputs{"1.0.0", "openai_whisper-base", "unavailable", {}};

    void SetUp() override {
        // Two parents up from share/murmelo is the folder with the process id. It is cleared first
        // in case an earlier run with the same id left files behind.
        fs::remove_all(bundle.parent_path().parent_path());
        for (const auto& resource : selfCheckResources()) {
            fs::create_directories((bundle / resource).parent_path());
            // One byte is enough, so the check does not depend on what a resource contains.
            std::ofstream(bundle / resource) << "x";
        }
    }
    void TearDown() override { fs::remove_all(bundle.parent_path().parent_path()); }
};

} // namespace

TEST_F(SelfCheckFixture, CompleteBundlePasses) {
    auto check = selfCheckLine(bundle, inputs);
    EXPECT_EQ(check.status, 0) << check.line;
    EXPECT_EQ(check.line, "selftest: version 1.0.0, this machine openai_whisper-base, M1 openai_whisper-large-v3-v20240930_626MB, "
                          "M2 openai_whisper-large-v3-v20240930_turbo_632MB, updater false, missing [], links ok, "
                          "translation unavailable\n");
}

TEST_F(SelfCheckFixture, MissingFilesAreNamedInOrder) {
    fs::remove(bundle / "sounds/tick-stop.wav");
    auto check = selfCheckLine(bundle, inputs);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.line.find(", missing [\"sounds/tick-stop.wav\"], "), std::string::npos) << check.line;

    fs::remove(bundle / "web/index.html");
    check = selfCheckLine(bundle, inputs);
    // The page was removed second but is named first: the order is that of the resource list, not
    // of removal.
    EXPECT_NE(check.line.find(", missing [\"web/index.html\", \"sounds/tick-stop.wav\"], "), std::string::npos) << check.line;

    // No bundle at all: every resource is missing.
    check = selfCheckLine(bundle / "nowhere", inputs);
    EXPECT_EQ(check.status, 1);
    // Compares the end of the list only, up to the closing bracket.
    EXPECT_NE(check.line.find("\"web/index.html\", \"ThirdPartyNotices.txt\", \"icons/app.murmelo.Murmelo.svg\", "
                              "\"sounds/tick-start.wav\", \"sounds/tick-stop.wav\"]"),
              std::string::npos)
        << check.line;
}

TEST_F(SelfCheckFixture, LinkProblemsFailAndOtherPiecesDoNot) {
    inputs.linkProblems = {"site", "changelog anchor"};
    auto check = selfCheckLine(bundle, inputs);
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.line.find(", links not ours [\"site\", \"changelog anchor\"], "), std::string::npos) << check.line;

    // Replaces all inputs, which also clears the link problems. An unknown version, an empty model
    // and translation switched off are reported but do not fail the check.
    inputs = {"?", "", "off", {}};
    check = selfCheckLine(bundle, inputs);
    EXPECT_EQ(check.status, 0) << check.line;
    EXPECT_EQ(check.line.rfind("selftest: version ?, ", 0), 0u);
}

// The program in the build tree, over the bundle the build copies beside it.
TEST(SelfCheckProgram, BuildTreePasses) {
    if (!fs::exists(fs::path(MURMELO_SOURCE_DIR) / "resources/web/index.html"))
        GTEST_SKIP() << "the page is not in resources/web yet";
    fs::path program = fs::path(MURMELO_BINARY_DIR) / "bin" / "murmelo";
    // `system` returns a wait status, from which the exit code is taken below. The output is
    // thrown away, so the exit code alone decides.
    auto status = std::system((program.string() + " --selftest > /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

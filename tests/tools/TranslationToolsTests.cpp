// The translation developer programs as a user runs them: the test translator's checkpoint
// converted into a model folder, a random model generated, and refusals that name the file.
#include "support/AudioFixtures.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using testsupport::ScratchFolder;
using testsupport::audio::quoted;
namespace fs = std::filesystem;

namespace {

// Runs the translation converter and generator through the shell and checks the exit status, the
// error text and the files on disk. run() sends standard error to a hidden file in the scratch
// folder, reads it and deletes it, and throws standard output away. The tests run in steps that
// build on each other: a folder written by one command becomes the target of the next.
const std::string kTools = MURMELO_BINARY_DIR "/tools/";
const std::string kCheckpoint = MURMELO_SOURCE_DIR "/tests/fixtures/translation-model/en-ru";

// A status of -1 means that the shell did not exit normally, so it matches neither the 0 nor the 1
// the tests expect.
struct Outcome {
    int status = -1;
    std::string err;
};

Outcome run(const ScratchFolder& folder, const std::string& program, const std::string& arguments) {
    const fs::path err = folder / ".err";
    // The program starts only if cd succeeds, and relative names such as "model" then resolve
    // inside the scratch folder.
    const std::string command = "cd " + quoted(folder.path().string()) + " && " + quoted(kTools + program) + " " +
                                arguments + " >/dev/null 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ScratchFolder::read(err)};
    fs::remove(err);
    return outcome;
}

TEST(TranslationTools, ConvertAndGenerateWriteModelFolders) {
    ScratchFolder folder;
    auto outcome = run(folder, "convert-translation-checkpoint", quoted(kCheckpoint) + " model");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    for (const char* file : {"TextTranslator.mlmodelc/model.json", "TextTranslator.mlmodelc/weights.safetensors",
                             "source.spm", "target.spm", "vocab.json"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / "model" / file)) << file;
    }
    // Written over: it is a model folder now.
    EXPECT_EQ(run(folder, "convert-translation-checkpoint", quoted(kCheckpoint) + " model").status, 0);

    outcome = run(folder, "generate-translation-model", "random --seed 3");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(fs::is_regular_file(folder / "random" / "TextTranslator.mlmodelc" / "weights.safetensors"));
}

TEST(TranslationTools, RefusalsNameTheFileAndWriteNothing) {
    ScratchFolder folder;
    // A copy, so that taking a file away leaves the shared fixture whole for other tests.
    fs::copy(kCheckpoint, folder / "checkpoint", fs::copy_options::recursive);
    fs::remove(folder / "checkpoint" / "target.spm");
    auto outcome = run(folder, "convert-translation-checkpoint", "checkpoint model");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("target.spm: missing"), std::string::npos) << outcome.err;
    // Checks the stage folder alone; the test does not say whether "model" itself may exist.
    EXPECT_FALSE(fs::exists(folder / "model" / "TextTranslator.mlmodelc"));

    ScratchFolder::write(folder / "notes.txt", "mine");
    // The output name is an existing plain file, which must be refused with its content unchanged.
    outcome = run(folder, "generate-translation-model", "notes.txt");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(ScratchFolder::read(folder / "notes.txt"), "mine");
}

} // namespace

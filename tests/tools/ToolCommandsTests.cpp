// The developer programs as a user runs them: help, argument errors, refused output folders, and
// ondrel-cli's subtitles on speech through the test speech model.
#include "support/AudioFixtures.h"
#include "support/Files.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using testsupport::ScratchFolder;
using testsupport::filesUnder;
using testsupport::audio::quoted;
namespace fs = std::filesystem;

namespace {

// Drives built programs through the shell in scratch folders and judges them by exit status, the
// two output streams and the files they leave. run() is the one way in: it captures both streams
// in hidden files, reads them back and deletes them, so a later look at the folder shows just what
// the program itself left there. The emptiness and file list checks rest on that. Tests that must
// see an untouched folder take a new one per program or case, while the subtitle test reuses one
// folder so that its runs share a recording.
const std::string kTools = MURMELO_BINARY_DIR "/tools/";
// Used after the shell has changed into the scratch folder, so a relative path here would be
// looked up there and not found.
const std::string kSpeechModel = MURMELO_SOURCE_DIR "/tests/fixtures/speech-model";

// The status stays at -1 unless the shell exited normally. A program killed by a signal gives -1
// or, when the shell outlives it, a shell status above 128, so a crash is not mistaken for the 0
// or 1 that tests expect.
struct Outcome {
    int status = -1;      // the exit status
    std::string out, err; // standard output and standard error
};

// Runs `program arguments` (arguments already quoted for the shell) inside `folder`.
Outcome run(const ScratchFolder& folder, const std::string& program, const std::string& arguments) {
    // The capture files lie in the scratch folder itself, and their leading dots do not hide them
    // from fs::is_empty, hence their removal below.
    const fs::path out = folder / ".out", err = folder / ".err";
    // The && keeps the program from starting in the wrong folder when cd fails. The redirections
    // bind to the program alone, and the empty standard input makes a program that tries to read
    // input see its end instead of blocking the test.
    const std::string command = "cd " + quoted(folder.path().string()) + " && " + quoted(kTools + program) + " " +
                                arguments + " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    // Both files must be read before they are removed.
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ScratchFolder::read(out), ScratchFolder::read(err)};
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

} // namespace

TEST(ToolCommands, HelpPrintsUsageAndWritesNothing) {
    // The loop variable is a std::string, not a const char*, so that "Usage: " + program below
    // joins two texts.
    for (const std::string program : {"generate-test-model", "convert-whisper-checkpoint", "ondrel-cli"}) {
        ScratchFolder folder;
        const auto outcome = run(folder, program, "--help");
        EXPECT_EQ(outcome.status, 0) << program << outcome.err;
        EXPECT_NE(outcome.out.find("Usage: " + program), std::string::npos) << outcome.out;
        EXPECT_TRUE(fs::is_empty(folder.path())) << program;
    }
    // Options of a subcommand are listed by the subcommand's own help, so this asks for it
    // separately.
    ScratchFolder folder;
    const auto outcome = run(folder, "ondrel-cli", "transcribe --help");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("--output"), std::string::npos) << outcome.out;
}

TEST(ToolCommands, BadArgumentsFailWithAMessageAndWriteNothing) {
    struct Case {
        std::string program, arguments, message;
    };
    // Arguments go to the shell as written, so only the fixture path needs quoting. The
    // tokenizer.json cases pass a file that exists, which gets them past the input file check and
    // on to the error about --model or the subtitle flags. The seed 99999999999999999999 lies
    // above 2^64 - 1 = 18446744073709551615, so it tests overflow, where -3 tests the sign.
    const std::vector<Case> cases = {
        {"generate-test-model", "", "OUTPUT is required"},
        {"generate-test-model", "out --bogus", "not expected: --bogus"},
        {"generate-test-model", "out --size", "--size: 1 required"},
        {"generate-test-model", "out --size huge", "huge not in {tiny,base}"},
        {"generate-test-model", "out --seed -3", "not a decimal number"},
        {"generate-test-model", "out --seed 99999999999999999999", "not a decimal number"},
        {"generate-test-model", "out --mels 81", "81 not in {80,128}"},
        {"convert-whisper-checkpoint", ".", "OUTPUT_FOLDER is required"},
        {"convert-whisper-checkpoint", "absent out", "Directory does not exist: absent"},
        {"convert-whisper-checkpoint", ". out --prefil", "not expected: --prefil"},
        {"ondrel-cli", "", "A subcommand is required"},
        {"ondrel-cli", "listen", "A subcommand is required"},
        {"ondrel-cli", "transcribe absent.wav --model .", "File does not exist: absent.wav"},
        {"ondrel-cli", "transcribe " + quoted(kSpeechModel + "/tokenizer.json"), "--model is required"},
        {"ondrel-cli", "transcribe " + quoted(kSpeechModel + "/tokenizer.json") + " --model", "--model: 1 required"},
        {"ondrel-cli", "transcribe " + quoted(kSpeechModel + "/tokenizer.json") + " --model . --srt --vtt", "--srt excludes --vtt"},
        {"ondrel-cli", "transcribe " + quoted(kSpeechModel + "/tokenizer.json") + " --model . --language", "--language: 1 required"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        const auto outcome = run(folder, c.program, c.arguments);
        // Any failure status will do here, since CLI11 gives different kinds of argument error
        // different exit codes.
        EXPECT_NE(outcome.status, 0) << c.program << " " << c.arguments;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.program << " " << c.arguments << ": " << outcome.err;
        EXPECT_TRUE(fs::is_empty(folder.path())) << c.program << " " << c.arguments;
    }
}

TEST(ToolCommands, AFolderThatIsNotAModelFolderIsNotWrittenOver) {
    ScratchFolder folder;
    fs::create_directories(folder / "notes");
    ScratchFolder::write(folder / "notes" / "todo.txt", "keep me");
    // Empty but present: it passes the converter's check that the checkpoint folder exists, so the
    // run gets as far as the output folder. The expected message shows that the output is refused
    // before the lack of checkpoint files is reported.
    fs::create_directories(folder / "checkpoint");
    for (const auto& [program, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"generate-test-model", "notes"}, {"convert-whisper-checkpoint", "checkpoint notes"}}) {
        const auto outcome = run(folder, program, arguments);
        // Exactly 1 is the status the tools return from their catch block, which tells this
        // refusal from an argument error found while parsing.
        EXPECT_EQ(outcome.status, 1) << program;
        EXPECT_NE(outcome.err.find("notes: exists and is not a model folder"), std::string::npos) << outcome.err;
        EXPECT_EQ(filesUnder(folder / "notes"), std::vector<std::string>{"todo.txt"}) << program;
    }
}

TEST(ToolCommands, OndrelCliPrintsSubtitlesWithoutSpecialTokens) {
    ScratchFolder folder;
    // This is the fixture's own run, not the one above, and it needs espeak-ng to be installed.
    // The WAV file is made once and read by the later transcriptions.
    testsupport::audio::run("espeak-ng -w " + quoted((folder / "speech.wav").string()) + " 'the boy has two dogs'");
    const std::string transcribe = "transcribe speech.wav --model " + quoted(kSpeechModel);

    const auto srt = run(folder, "ondrel-cli", transcribe + " --srt");
    // An assertion, not an expectation, because srt.out is the reference text for the file written
    // with --output further down.
    ASSERT_EQ(srt.status, 0) << srt.err;
    // rfind with position 0 can match only at the start, so this means "begins with". The end time
    // is left open because it depends on the transcription.
    EXPECT_EQ(srt.out.rfind("1\n00:00:00,000 --> ", 0), 0u) << srt.out;
    EXPECT_NE(srt.out.find(" the boy has"), std::string::npos) << srt.out;
    EXPECT_EQ(srt.out.find("<|"), std::string::npos) << srt.out;
    const auto vtt = run(folder, "ondrel-cli", transcribe + " --vtt");
    EXPECT_EQ(vtt.out.rfind("WEBVTT\n\n", 0), 0u) << vtt.out;
    EXPECT_EQ(vtt.out.find("<|"), std::string::npos) << vtt.out;
    // The counterpart of the two checks for "<|": it shows that the model does produce special
    // tokens, so their absence above comes from filtering.
    const auto kept = run(folder, "ondrel-cli", transcribe + " --srt --keep-special-tokens");
    EXPECT_NE(kept.out.find("<|startoftranscript|>"), std::string::npos) << kept.out;

    // --output writes the same text to the file, nothing else beside it, and prints nothing.
    const auto written = run(folder, "ondrel-cli", transcribe + " --srt --output subtitles.srt");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    // Comparing two separate runs also requires the transcription to be repeatable.
    EXPECT_EQ(ScratchFolder::read(folder / "subtitles.srt"), srt.out);
    EXPECT_EQ(filesUnder(folder.path()), (std::vector<std::string>{"speech.wav", "subtitles.srt"}));
    // The parent folder does not exist, so the command has to report the failed write rather than
    // create the folder.
    const auto failed = run(folder, "ondrel-cli", transcribe + " --output absent/subtitles.srt");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("cannot write absent/subtitles.srt"), std::string::npos) << failed.err;
}

TEST(ToolCommands, IntakePrintsTheVerdictOrTheErrorCode) {
    ScratchFolder folder;
    // One second of tone at 16000 samples per second gives the duration 1.0 expected below.
    testsupport::audio::writeWav((folder / "tone.wav").string(), testsupport::audio::sine(440, 1, 16000), 16000, 1);
    auto outcome = run(folder, "murmelo-intake", "tone.wav");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The verdict is matched in two pieces because the fingerprint's value sits between them and
    // is not pinned. The match also depends on the order of the keys and on there being no spaces
    // between them.
    EXPECT_NE(outcome.out.find(R"("duration":1.0,"extension":"WAV","fingerprint":")"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(R"("name":"tone.wav","video":false})"), std::string::npos) << outcome.out;

    ScratchFolder other;
    { std::ofstream(other / "empty.mp3"); }
    // The file was created with no bytes, and its stream was closed at the end of its block before
    // the program starts.
    outcome = run(other, "murmelo-intake", "empty.mp3");
    EXPECT_EQ(outcome.status, 1);
    // Compared whole, so the code and its line break must be all that standard output holds.
    EXPECT_EQ(outcome.out, "file-unsupported\n");
    outcome = run(other, "murmelo-intake", "missing.mp3");
    EXPECT_EQ(outcome.out, "file-unsupported\n"); // the quick check already finds nothing to read
}

// The local model's page form and its plain rules: variant choice, size, free space, checkpoint
// repository and progress.
#include "MurmeloCore/Live/WhisperModelRules.h"
#include "MurmeloCore/Live/WhisperModelState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace murmelo {
// GoogleTest finds this through the argument's namespace, so it has to stand in murmelo. A failed
// comparison then shows the JSON form of the state.
inline void PrintTo(const WhisperModelState& state, std::ostream* out) {
    *out << state.json().dump();
}
} // namespace murmelo

using namespace murmelo;
namespace Rules = murmelo::WhisperModelRules;
using State = WhisperModelState;

// The comparison is on the dumped text, so it also fixes the key order, which nlohmann's default
// object type sorts by name, and the number form: a progress of 0 is written as 0.0 because it is
// held as a floating-point value.
TEST(WhisperModelState, PageFormOfEveryState) {
    const struct {
        State state;
        const char* json;
    } cases[] = {
        {State::downloading(0), R"({"progress":0.0,"state":"downloading"})"},
        {State::downloading(0.42), R"({"progress":0.42,"state":"downloading"})"},
        {State::loading(1700000000123.5, true), R"({"first":true,"since":1700000000123.5,"state":"loading"})"},
        {State::loading(1700000000000, false), R"({"first":false,"since":1700000000000.0,"state":"loading"})"},
        {State::failed(WhisperModelFailure::network, "Request failed"),
         R"({"detail":"Request failed","reason":"network","state":"failed"})"},
        {State::failed(WhisperModelFailure::disk, "1999 MB free, 2000 MB needed"),
         R"({"detail":"1999 MB free, 2000 MB needed","reason":"disk","state":"failed"})"},
        {State::failed(WhisperModelFailure::load, "The app stopped while preparing the model."),
         R"({"detail":"The app stopped while preparing the model.","reason":"load","state":"failed"})"},
        {State::idle(), R"({"state":"idle"})"},
        {State::ready(), R"({"state":"ready"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.state.json().dump(), c.json);
}

// Two states are equal when the case and the fields belonging to that case are equal. Each
// inequality between states of the same case changes one field, so a field left out of the
// comparison would show up here.
TEST(WhisperModelState, EqualityComparesTheCaseAndItsOwnPayload) {
    EXPECT_EQ(State::downloading(0.5), State::downloading(0.5));
    EXPECT_NE(State::downloading(0.5), State::downloading(0.6));
    EXPECT_NE(State::loading(1, true), State::loading(1, false));
    EXPECT_NE(State::loading(1, true), State::loading(2, true));
    EXPECT_NE(State::failed(WhisperModelFailure::disk, "x"), State::failed(WhisperModelFailure::load, "x"));
    EXPECT_NE(State::failed(WhisperModelFailure::disk, "x"), State::failed(WhisperModelFailure::disk, "y"));
    EXPECT_NE(State::idle(), State::ready());
    // Fields another case uses do not count.
    State idle = State::idle();
    // Idle has no payload, so values left in the shared fields must not make two idle states
    // differ.
    idle.progress = 0.7;
    idle.detail = "left over";
    EXPECT_EQ(idle, State::idle());
}

// Reading a raw value is exact, including case: "Load" and the empty string give no value instead
// of a default.
TEST(WhisperModelState, FailureRawValuesAndError) {
    EXPECT_EQ(fromRawValue<WhisperModelFailure>("network"), WhisperModelFailure::network);
    EXPECT_EQ(fromRawValue<WhisperModelFailure>("disk"), WhisperModelFailure::disk);
    EXPECT_EQ(fromRawValue<WhisperModelFailure>("load"), WhisperModelFailure::load);
    EXPECT_EQ(fromRawValue<WhisperModelFailure>("Load"), std::nullopt);
    EXPECT_EQ(fromRawValue<WhisperModelFailure>(""), std::nullopt);
    const WhisperModelError error(WhisperModelFailure::disk, "12 MB free, 2000 MB needed");
    // what() returns a C string, so the text is compared here and not the pointer.
    EXPECT_STREQ(error.what(), "12 MB free, 2000 MB needed");
    EXPECT_EQ(error.failure, WhisperModelFailure::disk);
}

// The limit is 2,000,000,000 bytes, and exactly that much is enough. Megabytes are counted as
// millions and rounded down, so one byte short reads "1999 MB free" and the message cannot claim
// 2000 free while refusing.
TEST(WhisperModelRules, FreeSpaceBeforeADownload) {
    const struct {
        std::optional<uint64_t> freeBytes;
        std::optional<std::string> refusal;
    } cases[] = {
        {std::nullopt, std::nullopt}, // unknown: the download goes ahead
        {0, "0 MB free, 2000 MB needed"},
        {999'999, "0 MB free, 2000 MB needed"},
        {1'999'999'999, "1999 MB free, 2000 MB needed"},
        {2'000'000'000, std::nullopt},
        {UINT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        // The optional is unpacked for the message, with a word for the unknown case.
        EXPECT_EQ(Rules::spaceRefusal(c.freeBytes), c.refusal) << (c.freeBytes ? std::to_string(*c.freeBytes) : "unknown");
    }
}

// The size counts only as digits directly before an "MB" that ends the name. With no digits, with
// text after it as in "632MB.en", or with no such ending, the result is 630.
TEST(WhisperModelRules, SizeFromTheVariantName) {
    EXPECT_EQ(Rules::sizeMB("openai_whisper-large-v3-v20240930_turbo_632MB"), 632);
    EXPECT_EQ(Rules::sizeMB("openai_whisper-large-v3-v20240930_626MB"), 626);
    EXPECT_EQ(Rules::sizeMB("openai_whisper-base"), 630);
    EXPECT_EQ(Rules::sizeMB("openai_whisper-base_MB"), 630);
    EXPECT_EQ(Rules::sizeMB("MB"), 630);
    EXPECT_EQ(Rules::sizeMB("openai_whisper_632MB.en"), 630);
    // Twenty nines exceed even an unsigned 64-bit integer, so the parse has to fail cleanly into
    // the default instead of wrapping.
    EXPECT_EQ(Rules::sizeMB("x_99999999999999999999MB"), 630); // does not fit
}

// The order of the first list decides, not that of the supported list: big_turbo_632MB is last
// among the supported names and still wins.
TEST(WhisperModelRules, VariantChoice) {
    const std::vector<std::string> supported = {"openai_whisper-base", "openai_whisper-small", "big_turbo_632MB"};
    EXPECT_EQ(Rules::chooseVariant({"big_turbo_632MB", "openai_whisper-small"}, supported, "openai_whisper-base"),
              "big_turbo_632MB");
    EXPECT_EQ(Rules::chooseVariant({"absent", "openai_whisper-small"}, supported, "openai_whisper-base"),
              "openai_whisper-small");
    // With no match, or with nothing preferred, the third argument is the answer.
    EXPECT_EQ(Rules::chooseVariant({"absent"}, supported, "openai_whisper-base"), "openai_whisper-base");
    EXPECT_EQ(Rules::chooseVariant({}, supported, "openai_whisper-base"), "openai_whisper-base");
}

// The first underscore separates the organisation from the model name, and a trailing size or
// "_turbo" is dropped: "openai_whisper-large-v3_947MB" gives "openai/whisper-large-v3". Without an
// underscore, or with nothing on one side of it, there is no repository.
TEST(WhisperModelRules, CheckpointRepositoryOfAVariant) {
    const struct {
        const char* variant;
        std::optional<std::string> repo;
    } cases[] = {
        {"openai_whisper-base", "openai/whisper-base"},
        {"openai_whisper-base.en", "openai/whisper-base.en"},
        {"openai_whisper-large-v3-v20240930_turbo_632MB", "openai/whisper-large-v3-v20240930"},
        {"openai_whisper-large-v3_947MB", "openai/whisper-large-v3"},
        {"distil-whisper_distil-large-v3_turbo", "distil-whisper/distil-large-v3"},
        {"whisper-base", std::nullopt},
        {"_whisper-base", std::nullopt},
        {"openai_", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::checkpointRepository(c.variant), c.repo) << c.variant;
}

// The first argument is the progress shown so far and the second the new report. No value means
// that nothing changes, which covers equal and falling reports.
TEST(WhisperModelRules, ProgressOnlyRisesAndStopsBelowOne) {
    EXPECT_EQ(Rules::raisedProgress(0, 0.3), 0.3);
    EXPECT_EQ(Rules::raisedProgress(0.3, 0.3), std::nullopt);
    EXPECT_EQ(Rules::raisedProgress(0.3, 0.2), std::nullopt);
    // Reports are capped at 0.99 before use, so even 7.0 cannot show a finished download.
    EXPECT_EQ(Rules::raisedProgress(0.5, 1.0), 0.99);
    EXPECT_EQ(Rules::raisedProgress(0.5, 7.0), 0.99);
    // The cap comes before the comparison: 1.0 becomes 0.99, which is no rise over 0.99.
    EXPECT_EQ(Rules::raisedProgress(0.99, 1.0), std::nullopt);
}

// The session's library interface over the facade's live records.
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Live/SessionServices.h"

#include <gtest/gtest.h>

using namespace murmelo;

namespace {

// Writes each call down as one line of text, so a single comparison covers the order of the calls
// and their arguments.
struct RecordingLive : library::LiveRecords {
    std::vector<std::string> calls;
    std::string beginLive(const std::string& appId, const std::string& appName, const std::string& engine,
                          const std::vector<std::string>& languages, bool mic, std::chrono::system_clock::time_point) override {
        // at(0) throws on an empty language list, so a test has to pass at least one. The start
        // time is ignored and not part of the line.
        calls.push_back("begin " + appId + "/" + appName + " " + engine + " " + languages.at(0) + (mic ? " mic" : ""));
        // A fixed id, so the later lines show whether the id returned here reached the caller and
        // came back unchanged.
        return "20240501-073000-0001";
    }
    void add(const Row& row, const std::string& id) override { calls.push_back("add " + row.text + " " + id); }
    void end(const std::string& id) override { calls.push_back("end " + id); }
    void close(const std::string& id) override { calls.push_back("close " + id); }
};

} // namespace

TEST(SessionTranscripts, ForwardsEveryCall) {
    auto live = std::make_shared<RecordingLive>();
    // Held as the session's interface type, so the calls below take the same route as a session's.
    // The adapter splits the AppRef into the separate id and name that LiveRecords takes.
    std::shared_ptr<murmelo::Transcripts> library = library::sessionTranscripts(live);
    const auto id = library->beginLive(AppRef{"zoom", "Zoom"}, "whisper", {"en"}, true, {});
    Row row;
    row.text = "hi";
    library->add(row, id);
    library->end(id);
    library->close(id);
    EXPECT_EQ(live->calls, (std::vector<std::string>{"begin zoom/Zoom whisper en mic", "add hi 20240501-073000-0001",
                                                     "end 20240501-073000-0001", "close 20240501-073000-0001"}));
}

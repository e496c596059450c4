/*
 * Adapts the live session's Transcripts interface to a LiveRecords object by forwarding each call
 * on the caller's thread. It keeps no state besides that object, and the id returned by beginLive
 * is the one the session passes to add, end and close.
 */
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Live/SessionServices.h"

namespace murmelo::library {

namespace {

class SessionLibrary final : public murmelo::Transcripts {
public:
    explicit SessionLibrary(std::shared_ptr<LiveRecords> records) : records_(std::move(records)) {}

    std::string beginLive(const AppRef& app, const std::string& engine, const std::vector<std::string>& languages, bool mic,
                          Date startedAt) override {
        return records_->beginLive(app.id, app.name, engine, languages, mic, startedAt);
    }
    void add(const Row& row, const std::string& id) override { records_->add(row, id); }
    void end(const std::string& id) override { records_->end(id); }
    void close(const std::string& id) override { records_->close(id); }

private:
    // Shared ownership: the records object lives at least as long as the adapter.
    std::shared_ptr<LiveRecords> records_;
};

} // namespace

std::shared_ptr<murmelo::Transcripts> sessionTranscripts(std::shared_ptr<LiveRecords> records) {
    return std::make_shared<SessionLibrary>(std::move(records));
}

} // namespace murmelo::library

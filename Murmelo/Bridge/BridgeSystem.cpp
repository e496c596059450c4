/*
 * Forwards the bridge's port calls to the live session, the speech model and the backend. Most
 * methods pass straight through. Loading the model and fetching the palette can take long, so each
 * runs on a thread that is recorded in a list under the object's lock. The destructors end those
 * waits and join the threads.
 */
#include "Murmelo/Bridge/BridgeSystem.h"

#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/WhisperModel.h"

namespace murmelo {

SessionPort::SessionPort(std::shared_ptr<Session> session) : session_(std::move(session)) {}

void SessionPort::setEmit(std::function<void(const nlohmann::json&)> emit) { session_->emit = std::move(emit); }

void SessionPort::setRecognition(const std::string& recognition) { session_->setRecognition(recognition); }

nlohmann::json SessionPort::currentStatus() { return session_->currentStatus(); }

WhisperModelHost::WhisperModelHost(WhisperModel& model) : model_(model) {}

WhisperModelHost::~WhisperModelHost() {
    std::lock_guard guard(lock_);
    for (auto& [waiter, thread] : preloads_) {
        // The wait is withdrawn before the join, which would otherwise last as long as the load.
        model_.cancelDownload(*std::static_pointer_cast<WhisperModel::Waiter>(waiter));
        thread.join();
    }
}

void WhisperModelHost::setOnState(std::function<void(const WhisperModelState&)> onState) {
    model_.setOnState(std::move(onState));
}

bool WhisperModelHost::noteLaunch() { return model_.noteLaunch(); }

void WhisperModelHost::preload() {
    auto waiter = model_.beginLoad();
    std::thread thread([waiter] {
        try {
            // Blocks until the load ends. An exception leaving a thread's function would terminate
            // the program, so none may pass.
            waiter->get();
        } catch (...) { // the state carries the failure to the page
        }
    });
    std::lock_guard guard(lock_);
    // Kept as a pointer to void because the header only declares WhisperModel; the casts above and
    // below restore the type.
    preloads_.emplace_back(std::move(waiter), std::move(thread));
}

nlohmann::json WhisperModelHost::stateJson() const { return model_.json(); }

bool WhisperModelHost::downloaded() const { return model_.downloaded(); }

int WhisperModelHost::sizeMB() const { return WhisperModel::sizeMB(); }

void WhisperModelHost::cancelDownload() {
    if (model_.state().kind != WhisperModelState::Kind::downloading) return;
    std::lock_guard guard(lock_);
    for (auto& [waiter, thread] : preloads_)
        model_.cancelDownload(*std::static_pointer_cast<WhisperModel::Waiter>(waiter));
}

void WhisperModelHost::reset() { model_.reset(); }

BackendClient::BackendClient(const Backend& backend) : backend_(backend) {}

BackendClient::~BackendClient() {
    std::lock_guard guard(lock_);
    fetches_.clear(); // asks each to stop, then joins
}

bool BackendClient::configured() const { return backend_.configured(); }

void BackendClient::fetchPalette(std::function<void(std::optional<std::string>)> done) {
    std::lock_guard guard(lock_);
    // Finished fetches are joined here (at once), so threads do not pile up over a long run.
    std::erase_if(fetches_, [](const Fetch& fetch) { return fetch.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The thread uses this object's backend reference, which holds because the destructor joins
    // it.
    std::jthread thread([this, done = std::move(done), finished](std::stop_token stop) {
        done(backend_.fetchPalette(stop));
        // Set after the callback, so a later fetch never waits here for a callback still running.
        finished->store(true);
    });
    fetches_.push_back({std::move(finished), std::move(thread)});
}

} // namespace murmelo

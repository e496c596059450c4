/*
 * Handles the call-notes commands, running each notes request on its own thread and letting only
 * the newest one reach the page. makeNotes checks the request and builds its save step, make
 * starts the thread, and finished, back on the main thread, saves and answers. A generation
 * number, raised by each start and cancellation, marks late results as stale. `waiting_` holds the
 * one unanswered reply, and `tasks_` keeps the threads until they can be joined.
 */
#include "Murmelo/Bridge/NotesCommands.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Cloud/NotesClient.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shared/L10n.h"
#include "MurmeloCore/Library/LibraryCoding.h"
#include "MurmeloCore/Library/LibraryInput.h"

#include <stdexcept>

namespace murmelo {

namespace {

using Json = nlohmann::json;

Json failure(NotesWire::Failure failure) { return NotesWire::reply(failure, std::nullopt); }

} // namespace

NotesSessionPort::Reading SessionNotesPort::read() {
    auto target = session_->notesTarget();
    return {std::move(target.serverKey), std::move(target.recordId), target.idle};
}

// The backend is captured by reference, so it must outlive the returned function and every request
// thread that calls it.
NotesCommands::Run NotesCommands::clientRun(Backend& backend) {
    return [&backend](const NotesWire::Request& request, const std::string& videoKey, std::stop_token stop) {
        return NotesClient::run(request, videoKey, backend, std::move(stop));
    };
}

std::shared_ptr<NotesCommands> NotesCommands::install(Bridge& bridge, Services services) {
    if (!services.main || !services.library || !services.session || !services.run || !services.configured)
        throw std::invalid_argument("NotesCommands needs a main executor, a library, a session, a run and configured");
    auto commands = std::make_shared<NotesCommands>(Token{}, bridge, std::move(services));
    // The bridge's handler shares ownership of the commands, while the commands refer back to the
    // bridge by plain reference: they must not be used once the bridge is gone.
    bridge.setHandler(Bridge::Feature::notes,
                      [commands](const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
                          return commands->handle(cmd, args, role, reply);
                      });
    // The feature is decided once, here; makeNotes asks configured() again for each request.
    if (commands->services_.configured()) bridge.addFeature(Bridge::Feature::notes);
    return commands;
}

NotesCommands::NotesCommands(Token, Bridge& bridge, Services services) : bridge_(bridge), services_(std::move(services)) {}

NotesCommands::~NotesCommands() {
    // All threads are asked to stop before the first join, so they wind down side by side instead
    // of one after another. Destruction still waits until each `run` has returned.
    for (auto& task : tasks_) task.thread.request_stop();
    // jthread joins as the vector goes.
}

// False means the command is not one of these four and nothing was answered. True means the
// command was taken, even when the answer is an error, as for a view other than the main one.
bool NotesCommands::handle(const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
    if (cmd != "makeNotes" && cmd != "cancelNotes" && cmd != "copyRich" && cmd != "notes:get") return false;
    if (role != Bridge::ViewRole::main) {
        reply.error("unknown command " + cmd);
        return true;
    }
    if (cmd == "makeNotes") {
        makeNotes(args, reply);
    } else if (cmd == "cancelNotes") {
        cancel();
        reply(std::nullopt);
    } else if (cmd == "copyRich") {
        std::string text = BridgeArgs::string(args, "text").value_or("");
        std::optional<std::string> html = BridgeArgs::string(args, "html");
        // An empty HTML string counts as no HTML; otherwise the clipboard would get a bare meta
        // tag as its rich form.
        if (html && html->empty()) html.reset();
        if (html) *html = utf8Meta + *html;
        if (services_.copy) services_.copy(text, html);
        reply(std::nullopt);
    } else {
        // The key is tested first because reading a missing key from a const JSON object with []
        // is not allowed. A missing id is passed on as null.
        auto id = LibraryInput::id(args.is_object() && args.contains("id") ? args["id"] : Json());
        if (!id) {
            reply.value(nullptr);
            return true;
        }
        auto main = services_.main;
        services_.library->notes(*id, [main, reply](std::optional<JSONValue> stored) {
            // The reply is made on the main thread, whichever thread the library answers on.
            main->post([reply, stored = std::move(stored)] {
                Json form;
                try {
                    if (stored) form = LibraryCoding::json(*stored);
                } catch (const std::exception&) { // notes that have no JSON form read as none
                    form = nullptr;
                }
                reply.value(NotesWire::savedReply(stored ? &form : nullptr));
            });
        });
    }
    return true;
}

void NotesCommands::makeNotes(const Json& args, const BridgeReply& reply) {
    // The order of the checks picks the code the page sees: with notes off it hears of consent,
    // even if no backend is configured either.
    if (!bridge_.settings().notes) return reply.value(failure(NotesWire::Failure::consent));
    if (!services_.configured()) return reply.value(failure(NotesWire::Failure::unavailable));
    const bool russian = services_.russian ? services_.russian() : L10n::russian();
    auto request = NotesWire::request(args, russian ? "ru" : "en");
    if (!request) return reply.value(failure(NotesWire::Failure::failed));

    auto target = services_.session->read();
    // Only the last live session, once it is over, has notes to make.
    if (!target.idle || target.serverKey.empty()) return reply.value(failure(NotesWire::Failure::failed));
    std::optional<std::string> app = target.recordId ? services_.library->liveApp(*target.recordId) : std::nullopt;
    const std::string videoKey = NotesWire::videoKey(app, target.serverKey);

    // The record id is copied now, so the notes go to the session they were requested for even if
    // another one has started since. Without a record nothing is saved, but the page still gets
    // its notes.
    Save save = [library = services_.library, recordId = target.recordId](const Json& saved) {
        if (recordId) library->setNotes(*recordId, LibraryCoding::jsonValue(saved));
    };
    make(*request, videoKey, std::move(save), reply);
}

void NotesCommands::cancel() {
    // Raising the number first makes any result already posted to the main executor stale, which a
    // stop request alone could not do.
    ++generation_;
    for (auto& task : tasks_) task.thread.request_stop();
    if (auto waiting = std::exchange(waiting_, std::nullopt))
        waiting->reply.value(failure(NotesWire::Failure::cancelled));
}

void NotesCommands::make(const NotesWire::Request& request, const std::string& videoKey, Save save, BridgeReply reply) {
    // The earlier reply has to be answered before `waiting_` is overwritten, or its page would
    // never hear back. Example: request 4 is running; cancel() raises the number to 5 and the new
    // request becomes 6, so a late result marked 4 is dropped in finished().
    cancel();
    reap();
    const int64_t generation = ++generation_;
    waiting_ = Waiting{std::move(reply), std::move(save)};

    auto finishedFlag = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<NotesCommands> weak = weak_from_this();
    auto main = services_.main;
    // The thread works on copies of all it needs and never touches this object, which may be
    // destroyed while the result is on its way.
    auto run = services_.run;
    tasks_.push_back({finishedFlag, std::jthread([=](std::stop_token stop) {
                          NotesWire::Result result = NotesWire::Failure::failed;
                          try {
                              result = run(request, videoKey, stop);
                          } catch (...) { // a thread's edge: the page hears "failed"
                          }
                          main->post([weak, generation, request, result] {
                              if (auto self = weak.lock()) self->finished(generation, request, result);
                          });
                          // Set as the thread's last step, so that joining a task with this flag
                          // set takes next to no time.
                          finishedFlag->store(true);
                      })});
}

void NotesCommands::finished(int64_t generation, const NotesWire::Request& request, const NotesWire::Result& result) {
    reap();
    if (generation != generation_ || !waiting_) return;
    // `waiting_` is emptied before the save and the reply are called, so code they trigger finds
    // no request pending.
    auto waiting = std::exchange(waiting_, std::nullopt);
    // Only real notes are saved; a failure goes to the page alone and leaves the record as it was.
    if (const auto* notes = std::get_if<CallNotes>(&result))
        waiting->save(NotesWire::saved(*notes, request.lang, request.cutAtSec));
    waiting->reply.value(NotesWire::reply(result, request.cutAtSec));
}

void NotesCommands::settingsChanged(const Settings& settings) {
    if (!settings.notes) cancel();
}

// Erasing a task joins its thread, so only flagged ones go. A task whose result arrives before its
// flag is set stays until the next call.
void NotesCommands::reap() {
    std::erase_if(tasks_, [](Task& task) { return task.finished->load(); });
}

} // namespace murmelo

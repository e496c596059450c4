#pragma once
// The page's call-notes commands: "makeNotes" (notes of the last live session from the page's
// transcript, one request at a time), "cancelNotes", "copyRich" and "notes:get" (the notes kept in a
// record). A request that passes the checks (setting on, backend configured, a usable transcript,
// an idle session that has started once) runs on a thread of its own; its result counts only while
// no newer request or cancellation came in between, and then is saved into the session's record
// before the page is answered. Every "makeNotes" that reaches a request is answered exactly once:
// by its result or by {"ok": false, "code": "cancelled"}.
//
// Thread contract: a main-thread object. A request's thread calls only `run` and posts its result
// to the main executor, holding the commands weakly; the destructor stops and joins the threads.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/LibraryCommands.h"
#include "MurmeloCore/Cloud/NotesWire.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace murmelo {

class Backend;
class Session;

// What notes belong to, read from the live session in one call.
class NotesSessionPort {
public:
    struct Reading {
        std::string serverKey; // empty before the first start
        std::optional<std::string> recordId;
        bool idle = false;
    };
    virtual ~NotesSessionPort() = default;
    virtual Reading read() = 0;
};

class SessionNotesPort final : public NotesSessionPort {
public:
    explicit SessionNotesPort(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    // Waits for the session's queue: never call it there.
    Reading read() override;

private:
    std::shared_ptr<Session> session_;
};

class NotesCommands : public std::enable_shared_from_this<NotesCommands> {
public:
    using Json = nlohmann::json;
    // Blocking, on the request's thread; a stop request ends it ("cancelled").
    using Run = std::function<NotesWire::Result(const NotesWire::Request&, const std::string& videoKey, std::stop_token)>;
    using Save = std::function<void(const Json& saved)>;

    static constexpr const char* utf8Meta = "<meta charset=\"utf-8\">";

    struct Services {
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<LibraryPort> library;
        std::shared_ptr<NotesSessionPort> session;
        Run run;
        std::function<bool()> configured;
        // The interface is Russian; none: L10n.
        std::function<bool()> russian;
        // Puts plain text, and HTML when given, on the clipboard (replacing what was there); none: nothing.
        std::function<void(const std::string& text, const std::optional<std::string>& html)> copy;
    };

    // The backend's notes service.
    static Run clientRun(Backend& backend);

    // Plugs in the handler and, when a backend is configured, adds the feature "notes".
    // Throws std::invalid_argument when a service is missing.
    static std::shared_ptr<NotesCommands> install(Bridge& bridge, Services services);
    ~NotesCommands();

    bool handle(const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply);
    // Starts a request; an earlier one still waiting is answered "cancelled".
    void make(const NotesWire::Request& request, const std::string& videoKey, Save save, BridgeReply reply);
    // Stops the running request and answers its page reply "cancelled".
    void cancel();
    // A change of settings that leaves notes off cancels the running request.
    void settingsChanged(const Settings& settings);

    bool waiting() const { return waiting_.has_value(); }

private:
    struct Token {};

public:
    NotesCommands(Token, Bridge& bridge, Services services);

private:
    struct Waiting {
        BridgeReply reply;
        Save save;
    };
    struct Task {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    void makeNotes(const Json& args, const BridgeReply& reply);
    void finished(int64_t generation, const NotesWire::Request& request, const NotesWire::Result& result);
    void reap();

    Bridge& bridge_;
    Services services_;
    std::optional<Waiting> waiting_;
    int64_t generation_ = 0;
    std::vector<Task> tasks_; // running or stopping; joined when done or at destruction
};

} // namespace murmelo

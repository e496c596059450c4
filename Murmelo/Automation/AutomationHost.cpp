/*
 * Ties the automation controller to the bridge and the ports, and runs command-line requests
 * behind a question card. make() builds the object, then installs bridge callbacks that hold it
 * weakly; the controller reaches the program through the hooks built here. A request enters at
 * run(), which opens a card and parks the request with its callback in waiting_. The page's answer
 * travels through handle() and answered() to carryOut(). Events from the controller pass through
 * sent(), which ends the parked request when its card goes away.
 */
#include "Murmelo/Automation/AutomationHost.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "MurmeloCore/Automation/AutomationLog.h"

#include <stdexcept>

namespace murmelo {
namespace {

using Json = nlohmann::json;
using Outcome = AutomationLog::Outcome;

// Serves only the card's command. Markdown has no counterpart here and maps to plain, while
// carryOut() takes the markdown format from the request itself.
CopyFormat copyFormat(const AutomationRequest& request) {
    if (request.op == AutomationRequest::Op::stopAndGet)
        return request.timestamps ? CopyFormat::stamps : CopyFormat::plain;
    return request.format == AutomationRequest::Format::timestamps ? CopyFormat::stamps : CopyFormat::plain;
}

std::string label(const AutomationRequest& request) {
    switch (request.op) {
    case AutomationRequest::Op::start:
        // An unset mic flag is passed as no value rather than as false, the same way run() and
        // carryOut() pass it to the controller.
        return URLCommand{URLCommand::Start{request.app, request.mic ? std::optional(true) : std::nullopt}}.logLabel();
    case AutomationRequest::Op::stopAndGet: return "stop+get";
    case AutomationRequest::Op::latest: return "latest";
    }
    return "request";
}

} // namespace

std::shared_ptr<AutomationHost> AutomationHost::make(Services services) {
    // Checked before construction, because the constructor already dereferences defaults and the
    // hooks use the other three without a test.
    if (!services.main || !services.clock || !services.defaults || !services.bridge)
        throw std::invalid_argument("automation host: main, clock, defaults and bridge are required");
    auto host = std::make_shared<AutomationHost>(Token{}, std::move(services));
    // Kept out of the constructor: weak_from_this() yields an empty pointer until a shared_ptr
    // owns the object, and the bridge callbacks would then never find the host.
    host->install();
    return host;
}

AutomationHost::AutomationHost(Token, Services services) : services_(std::move(services)) {
    // hooks() reads services_, so services_ must be initialised before this runs.
    controller_ = std::make_unique<Controller>(hooks(), *services_.defaults);
}

AutomationHost::~AutomationHost() {
    // The asking process must not wait for an answer that can no longer come.
    if (waiting_) {
        // The callback is moved out first, since reset() destroys the Waiting that holds it.
        auto done = std::move(waiting_->done);
        waiting_.reset();
        done(AutomationAnswer::failure("Murmelo is quitting"));
    }
}

// The hooks capture a plain this, which relies on the host owning the controller that keeps them.
// Ports may be left empty: a query then gives an empty or false result and an action does nothing.
AutomationController::Hooks AutomationHost::hooks() {
    const Ports& p = services_.ports;
    Controller::Hooks h;
    h.apps = [this] {
        return services_.ports.listenApps ? services_.ports.listenApps() : std::vector<Controller::ListenApp>{};
    };
    h.running = [this] {
        return services_.ports.runningApps ? services_.ports.runningApps() : std::vector<AppAliases::App>{};
    };
    h.session = [this] { return services_.ports.session ? services_.ports.session() : Controller::SessionInfo{}; };
    h.choices = [this] { return services_.ports.choices ? services_.ports.choices() : Controller::Choices{}; };
    h.start = [this](const std::string& appId, bool mic, std::string_view origin) {
        if (services_.ports.start) services_.ports.start(appId, mic, origin);
    };
    h.stop = [this] {
        if (services_.ports.stop) services_.ports.stop();
    };
    // The page gets the event first; only then does the host look at what it means for a parked
    // request.
    h.send = [this](const Json& event) {
        services_.bridge->send(event);
        sent(event);
    };
    h.hint = [this](const std::string& text) {
        if (services_.ports.hint) services_.ports.hint(text);
    };
    h.show = [this] {
        if (services_.ports.show) services_.ports.show();
    };
    h.toggle = [this] {
        if (services_.ports.toggle) services_.ports.toggle();
    };
    h.popoverShown = [this] { return services_.ports.popoverShown && services_.ports.popoverShown(); };
    h.copy = [this](const std::string& text) {
        if (services_.ports.clipboard) services_.ports.clipboard->setText(text);
    };
    h.current = [this] { return services_.ports.current ? services_.ports.current() : std::optional<Record>{}; };
    // Without a port the callback is still called, with nothing, so that the controller is not
    // left waiting.
    h.newest = [this](std::function<void(std::optional<Record>)> done) {
        if (services_.ports.newest) services_.ports.newest(std::move(done));
        else done(std::nullopt);
    };
    h.markdown = [this](const std::string& id, std::function<void(std::string)> done) {
        if (services_.ports.markdown) services_.ports.markdown(id, std::move(done));
        else done({});
    };
    h.needsModel = [this] { return services_.ports.needsModel && services_.ports.needsModel(); };
    h.saving = [this] { return services_.ports.saving && services_.ports.saving(); };
    // Seconds on the monotonic clock. run() stamps its card with the same expression, so both
    // times share one base.
    h.now = [this] {
        return std::chrono::duration<double>(services_.clock->monotonic().time_since_epoch()).count();
    };
    // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s becomes 13.1 and is
    // posted as 13 ms, where a bare cast would give 12.
    h.after = [this](double seconds, std::function<void()> action) {
        // The controller's closures guard themselves against its end.
        services_.main->postAfter(
            std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5)), std::move(action));
    };
    h.log = [this](const std::string& line) { log(line); };
    h.russian = p.russian;
    return h;
}

void AutomationHost::install() {
    Bridge& bridge = *services_.bridge;
    bridge.addFeature(Bridge::Feature::automation);
    // The host holds the bridge by shared_ptr, so a strong pointer in these callbacks would close
    // an ownership cycle. Once the host is gone, commands are left untaken and the state is an
    // empty object.
    std::weak_ptr<AutomationHost> weak = weak_from_this();
    bridge.setHandler(Bridge::Feature::automation,
                      [weak](const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
                          auto self = weak.lock();
                          return self && self->handle(cmd, args, role, reply);
                      });
    bridge.setStateSource(Bridge::StatePart::automation, [weak] {
        auto self = weak.lock();
        return self ? self->state() : Json::object();
    });
}

void AutomationHost::deliverWaitingLinks(LinkInbox& inbox) {
    std::weak_ptr<AutomationHost> weak = weak_from_this();
    // Links already queued are delivered during this call, so the controller must be ready for
    // them. Links that come after the host's end are dropped.
    inbox.install([weak](const std::string& link, const std::optional<CommandSender>& sender) {
        if (auto self = weak.lock()) self->controller_->handle(link, sender);
    });
}

void AutomationHost::sessionChanged(std::string_view from, std::string_view to) { controller_->sessionChanged(from, to); }

void AutomationHost::enginesFinished() { controller_->lastWordsIn(); }

// A card counts only while the popover or the pinned panel shows it; a pending request counts in
// either case. With a card up, nothing pending and both closed, the result is false, and it turns
// true when the popover opens and this is called again.
void AutomationHost::requestChanged() {
    const Ports& p = services_.ports;
    const bool onScreen = (p.popoverShown && p.popoverShown()) || (p.panelPinned && p.panelPinned());
    const bool open = (controller_->asks().current && onScreen) || controller_->pending().has_value();
    if (open == requestOpen_) return;
    // Stored before the port is called, so a nested call compares with the new value and does not
    // report it twice.
    requestOpen_ = open;
    if (p.requestOpen) p.requestOpen(open);
}

void AutomationHost::sent(const Json& event) {
    // value() throws on anything but a JSON object, hence the test before it.
    const std::string type = event.is_object() ? event.value("type", "") : "";
    if (type != "ask" && type != "waiting") return;
    // A card the user has answered is not taken for a withdrawn one, because answered() empties
    // waiting_ before it touches the controller's card.
    if (type == "ask" && waiting_) {
        const auto& card = controller_->asks().current;
        if (!card || card->id != waiting_->cardId) {
            // Replaced, expired or cleared by a starting session: the user never said yes.
            auto done = std::move(waiting_->done);
            // Emptied before the callback runs: if the callback makes a new request, run() must
            // not find the old one still parked.
            waiting_.reset();
            done(AutomationAnswer::failure("the question was withdrawn"));
        }
    }
    requestChanged();
}

void AutomationHost::run(const AutomationRequest& request, std::function<void(AutomationAnswer)> done) {
    // One request at a time: a second is refused at once and the first stays parked.
    if (waiting_) {
        done(AutomationAnswer::failure("another request is waiting for an answer"));
        return;
    }
    // The request comes from some local process we cannot name: it asks, as a link without sender does.
    const CommandSource source = CommandSource::url(std::nullopt);
    log(AutomationLog::line(label(request), source, Outcome::ask));
    const auto& current = controller_->asks().current;
    // The id is copied because opening a card may change what current refers to. It is needed
    // below to tell a new card from the old one.
    const std::optional<std::string> before = current ? std::optional(current->id) : std::nullopt;
    if (request.op == AutomationRequest::Op::start) {
        controller_->askStart(request.app, request.mic ? std::optional(true) : std::nullopt, std::nullopt, false);
    } else {
        // Both stop-and-get and latest ask through a copy card, as each returns text to the asking
        // process.
        controller_->open(AutomationAsk(AutomationAsk::makeID(), AutomationAsk::Kind::copy, std::nullopt, false,
                                        URLCommand{URLCommand::Copy{copyFormat(request)}}, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt,
                                        std::chrono::duration<double>(services_.clock->monotonic().time_since_epoch()).count()));
    }
    const auto& card = controller_->asks().current;
    // With card A up before, finding A again or no card means the question was not shown; a card
    // with another id is ours.
    if (!card || card->id == before) {
        // No card: a session is running already, or another application's card holds the page.
        const bool busy = services_.ports.session && services_.ports.session().state != "idle";
        done(AutomationAnswer::failure(request.op == AutomationRequest::Op::start && busy
                                           ? "Murmelo is already transcribing"
                                           : "could not ask the user now"));
        return;
    }
    // The request is copied, so the caller's object need not live until the user answers.
    waiting_ = Waiting{card->id, request, std::move(done)};
}

// Requires a parked request, which handle() checks before calling. An answer that is not a known
// AskAnswer value leaves the request parked.
void AutomationHost::answered(std::string_view raw) {
    const auto answer = fromRawValue<AskAnswer>(raw);
    if (!answer) return;
    // Taken out before the controller calls below, which may send events back through sent(); that
    // would otherwise report the question as withdrawn and use up the callback.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    // Expiry is applied before the card is looked up, so an answer that comes too late runs
    // nothing.
    controller_->expireAsk();
    const bool open = controller_->asks().current && controller_->asks().current->id == waiting.cardId;
    const std::string kind = waiting.request.op == AutomationRequest::Op::start ? "start" : "copy";
    if (!open) {
        waiting.done(AutomationAnswer::failure("the question expired"));
        return;
    }
    controller_->clearAsk();
    // Written before the branch, so a refusal leaves a line as well; the raw answer in it tells
    // the two apart.
    log(AutomationLog::line(kind + " card", CommandSource::url(std::nullopt), Outcome::run, std::string(raw)));
    // Any other known answer carries the request out, and a newly added AskAnswer value would do
    // the same.
    if (*answer == AskAnswer::dismiss) {
        waiting.done(AutomationAnswer::failure("refused by the user"));
        return;
    }
    carryOut(waiting.request, std::move(waiting.done));
}

void AutomationHost::carryOut(const AutomationRequest& request, std::function<void(AutomationAnswer)> done) {
    const bool russian = services_.ports.russian;
    // Turns the controller's result, either text or an error, into an answer. It holds copies of
    // done and russian, so it stays valid if it is called after this function has returned.
    auto text = [done, russian](Controller::IntentText result) {
        if (const auto* words = std::get_if<std::string>(&result)) done(AutomationAnswer::success(*words));
        else done(AutomationAnswer::failure(Controller::intentErrorText(std::get<Controller::IntentError>(result), russian)));
    };
    switch (request.op) {
    case AutomationRequest::Op::start: {
        // A missing model blocks a start only when the session is idle or there is no session
        // port. In any other state the controller decides.
        if (services_.ports.needsModel && services_.ports.needsModel() &&
            (!services_.ports.session || services_.ports.session().state == "idle")) {
            done(AutomationAnswer::failure(Controller::intentErrorText(Controller::IntentError::noModel, russian)));
            return;
        }
        const auto result = controller_->start(request.app, request.mic ? std::optional(true) : std::nullopt, {},
                                               CommandSource::url(std::nullopt));
        // Every result except notStarted counts as success, with empty text.
        if (result == Controller::StartResult::notStarted)
            done(AutomationAnswer::failure(Controller::intentErrorText(Controller::IntentError::noSound, russian)));
        else done(AutomationAnswer::success());
        return;
    }
    case AutomationRequest::Op::stopAndGet: controller_->stopAndGetText(request.timestamps, std::move(text)); return;
    case AutomationRequest::Op::latest: {
        // Unlike the card, this keeps all three formats apart.
        const auto format = request.format == AutomationRequest::Format::markdown     ? Controller::LatestFormat::markdown
                            : request.format == AutomationRequest::Format::timestamps ? Controller::LatestFormat::timestamps
                                                                                      : Controller::LatestFormat::plain;
        controller_->latestText(format, std::move(text));
        return;
    }
    }
}

// Returns true only for commands it has taken. With the feature off it takes none.
bool AutomationHost::handle(const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
    if (!services_.bridge->features().contains(Bridge::Feature::automation)) return false;
    const bool main = role == Bridge::ViewRole::main;
    if (cmd == "start" || cmd == "stop") {
        // The controller is merely told; returning false leaves the command itself to be carried
        // out elsewhere.
        if (main) controller_->pageStartedOrStopped();
        return false;
    }
    if (cmd == "ask:answer") {
        if (!main) return false;
        const std::string id = BridgeArgs::string(args, "id").value_or("");
        const std::string answer = BridgeArgs::string(args, "answer").value_or("");
        // A parked request's card is answered here because its result must go back to the asking
        // process. Other cards belong to the controller. An absent id or answer reads as an empty
        // string, and the page gets a null reply on both paths.
        if (waiting_ && id == waiting_->cardId) answered(answer);
        else
            controller_->answer(id, answer, BridgeArgs::boolean(args, "wait").value_or(false),
                                BridgeArgs::boolean(args, "mic"));
        reply.value(nullptr);
        return true;
    }
    if (cmd == "automation:forget") {
        if (!main) return false;
        controller_->forgetAll();
        reply.value(nullptr);
        return true;
    }
    return false;
}

Json AutomationHost::state() {
    if (!services_.bridge->features().contains(Bridge::Feature::automation)) return Json::object();
    // Reading the state has a side effect: the controller is told that the page asked, so this is
    // not a plain getter.
    controller_->pageAskedForState();
    return {{"automation", {{"trusted", controller_->trust().names()}}}};
}

void AutomationHost::log(const std::string& line) const {
    if (services_.ports.log) services_.ports.log(line);
}

} // namespace murmelo

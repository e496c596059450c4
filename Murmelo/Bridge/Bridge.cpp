/*
 * Routes page messages to handlers and program events to views. A message passes from receive to
 * handle, where the feature handlers see it before the command table does. An event passes through
 * send, which first updates the state derived from the stream and runs the hooks, then evaluates
 * one script text in the main view and in the satellites that want the type. Callbacks from the
 * session, the model and the backend hold a weak pointer and post to the main executor, so the
 * members need no lock. Construction has two steps, because those weak pointers exist only once a
 * shared_ptr owns the object.
 */
#include "Murmelo/Bridge/Bridge.h"

#include "Murmelo/Bridge/BridgeMessage.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmelo {

namespace {

using Json = nlohmann::json;

// Shared by the constructor, which registers the command, and by handle, which lets satellites use
// it; the two must agree.
constexpr std::string_view getState = "getState";

// Points into the caller's JSON, so it is good only while that object lives unchanged. A key
// holding JSON null gives a non-null pointer; callers still test the type.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A missing or wrongly typed value reads as 0, so a level event without "mic" reports 0 for it.
double numberMember(const Json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value || !value->is_number()) return 0;
    return value->get<double>();
}

// NaN and the infinities have no JSON form; events are built by the program, so their depth is small.
bool hasJsonForm(const Json& value) {
    // The search is recursive: one NaN inside a nested array refuses the whole event. nlohmann's
    // own dump would write null there, which a reader could not tell from a real null.
    switch (value.type()) {
    case Json::value_t::number_float: return std::isfinite(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
        return std::all_of(value.begin(), value.end(), [](const Json& item) { return hasJsonForm(item); });
    default: return true;
    }
}

// Fits handlers_ only up to notes (6); speakers is 7, one past the end, so setHandler must turn it
// away before indexing.
size_t featureIndex(Bridge::Feature feature) { return static_cast<size_t>(feature); }

} // namespace

std::string_view Bridge::name(ViewRole role) {
    switch (role) {
    case ViewRole::main: return "main";
    case ViewRole::callout: return "callout";
    case ViewRole::captions: return "captions";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can point out a role without a name.
    return "main";
}

std::string_view Bridge::name(Feature feature) {
    switch (feature) {
    case Feature::library: return "library";
    case Feature::files: return "files";
    case Feature::automation: return "automation";
    case Feature::radar: return "radar";
    case Feature::captions: return "captions";
    case Feature::translate: return "translate";
    case Feature::notes: return "notes";
    case Feature::speakers: return "speakers";
    }
    return "";
}

// The sets are static because callers get a reference. The empty set for main does not mean "no
// events": send delivers to the main view without asking the filter.
const std::set<std::string, std::less<>>& Bridge::filter(ViewRole role) {
    static const std::set<std::string, std::less<>> none;
    static const std::set<std::string, std::less<>> callout{"palette", "settings"};
    static const std::set<std::string, std::less<>> captions{"status",   "row",           "palette",
                                                             "settings", "captionsLayout", "translation"};
    switch (role) {
    case ViewRole::callout: return callout;
    case ViewRole::captions: return captions;
    case ViewRole::main: break;
    }
    return none;
}

std::shared_ptr<Bridge> Bridge::make(Services services) {
    // These five are used later without a null test; the other services are optional and tested
    // where they are used.
    if (!services.main || !services.clock || !services.defaults || !services.session || !services.model)
        throw std::invalid_argument("Bridge needs a main executor, a clock, defaults, a session and a model host");
    auto bridge = std::make_shared<Bridge>(Token{}, std::move(services));
    // weak_from_this is still empty while the constructor runs, so callbacks installed there could
    // never reach the bridge; setUp has to follow make_shared.
    bridge->setUp();
    return bridge;
}

// settings_ and palette_ read services_, not the moved-from parameter, which relies on services_
// being declared before them.
Bridge::Bridge(Token, Services services)
    : services_(std::move(services)), settings_(Settings::load(*services_.defaults)),
      palette_(services_.defaults->string("palette")) {
    setCommand(std::string(getState), [this](const Json&, const BridgeReply& reply) { reply.value(state()); });
}

void Bridge::setUp() {
    std::weak_ptr<Bridge> weak = weak_from_this();
    // A copy of the executor pointer lets the callbacks post from their own thread without
    // touching the bridge.
    auto main = services_.main;

    services_.session->setEmit([weak, main](const Json& event) {
        // The event is captured by value, since the reference may not outlive the callback. The
        // weak pointer is locked only inside the posted work, so a bridge destroyed meanwhile just
        // drops the event.
        main->post([weak, event] {
            if (auto bridge = weak.lock()) bridge->send(event);
        });
    });
    services_.session->setRecognition(settings_.recognition);
    refreshPalette();

    // Owned by the callback rather than the bridge, as it runs on the model's thread. Filtering
    // before the post keeps repeated percents from queuing work on the main loop.
    auto relay = std::make_shared<ModelStateRelay>();
    services_.model->setOnState([weak, main, relay](const WhisperModelState& state) {
        auto event = relay->pass(state);
        if (!event) return;
        main->post([weak, event = std::move(*event)] {
            if (auto bridge = weak.lock()) bridge->send(event);
        });
    });

    // With a backend and the cloud chosen the local model is not needed at once; without a backend
    // "cloud" falls back to it, so it is worth loading.
    if (services_.model->noteLaunch()) {
        if (!cloudChosen()) services_.model->preload();
    }
}

// Views

void Bridge::attach(const std::shared_ptr<WebViewPort>& view, ViewRole role) {
    auto old = this->view(role);
    // Attaching the same view again must not strip its handler, hence the comparison.
    if (old && old != view) old->removeMessageHandler();
    if (role == ViewRole::main) webView_ = view;
    else satellites_[role] = view;
}

void Bridge::detach(ViewRole role) {
    if (auto old = view(role)) old->removeMessageHandler();
    if (role == ViewRole::main) webView_.reset();
    else satellites_.erase(role);
}

std::shared_ptr<WebViewPort> Bridge::view(ViewRole role) const {
    if (role == ViewRole::main) return webView_.lock();
    auto it = satellites_.find(role);
    return it == satellites_.end() ? nullptr : it->second.lock();
}

// The sender is compared by address and never dereferenced. Locking each entry first keeps an
// expired view from matching a new object at the same address.
Bridge::ViewRole Bridge::role(const WebViewPort* sender) const {
    if (!sender) return ViewRole::main;
    for (const auto& [role, weak] : satellites_) {
        auto view = weak.lock();
        if (view && view.get() == sender) return role;
    }
    return ViewRole::main;
}

// Events

std::optional<std::string> Bridge::script(const Json& event) {
    if (!hasJsonForm(event)) return std::nullopt;
    // Invalid UTF-8 inside a string is replaced, as the program's other JSON writers do.
    return "window.__mrmEmit && window.__mrmEmit(" + platform::foundation::dumpJson(event) + ")";
}

void Bridge::deliver(const std::string& script, ViewRole to) const {
    // The local shared_ptr keeps the view alive while its script is evaluated.
    if (auto target = view(to)) target->evaluateScript(script);
}

void Bridge::send(const Json& event, ViewRole to) {
    if (auto text = script(event)) deliver(*text, to);
}

void Bridge::send(const Json& event) {
    // An event without a type becomes "", which is in no filter, so only the main view gets it.
    std::string type = stringMember(event, "type").value_or("");
    bool mainOnly = false;

    if (type == "status") {
        auto status = member(event, "status");
        if (status && status->is_object()) {
            auto state = stringMember(*status, "state");
            // A status object without a state compares unequal to "live" and so reports false.
            if (onLiveChanged) onLiveChanged(state == "live");
            if (state == "starting") {
                recentRows_.clear();
                recentTranslations_.clear();
                // With session "A" known, a start without an id makes "A" the previous one and
                // leaves the current one open. A second such start finds no current session and
                // must not overwrite "A" with nothing.
                if (rowSession_) previousRowSession_ = rowSession_;
                rowSession_.reset();
            }
            // Has to come after the reset above, or a starting status that carries its own id
            // would lose it.
            if (auto id = stringMember(*status, "id")) rowSession_ = std::move(*id);
        }
    } else if (type == "level") {
        if (glyphHooks.onLevel) glyphHooks.onLevel(numberMember(event, "app"), numberMember(event, "mic"));
    } else if (type == "row") {
        auto row = member(event, "row");
        if (row && row->is_object()) {
            auto final = member(*row, "final");
            if (final && final->is_boolean() && final->get<bool>() && glyphHooks.onFinalRow) glyphHooks.onFinalRow();
            if (auto session = stringMember(event, "session")) {
                // With a current session, a row of any other session is stale. Without one, only
                // the previous session's rows are: after "A" ended, a row of "A" is stale, while a
                // row of "B" makes "B" current. A row that names no session is never stale.
                bool stale = rowSession_ ? *rowSession_ != *session : previousRowSession_ == *session;
                // A late row of the previous session reaches the main view's history only.
                if (stale) mainOnly = true;
                else if (!rowSession_) rowSession_ = *session;
            }
            if (!mainOnly) keepRecent(*row);
        }
    } else if (type == "model") {
        if (radarHooks.onModelState) radarHooks.onModelState(stringMember(event, "state").value_or(""));
    }

    // The side effects above have already happened: an event without a JSON form still runs hooks
    // and updates the state, but reaches no view.
    auto text = script(event);
    if (!text) return;
    deliver(*text, ViewRole::main);
    if (mainOnly) return;
    // Copied first: a view's script may run code that attaches or detaches views.
    std::vector<std::shared_ptr<WebViewPort>> copies;
    for (const auto& [role, weak] : satellites_) {
        if (!filter(role).contains(type)) continue;
        if (auto view = weak.lock()) copies.push_back(std::move(view));
    }
    // The copies own their views, so one detached by an earlier script in this loop is still alive
    // here.
    for (const auto& view : copies) view->evaluateScript(*text);
}

// A row without an id is not kept, since it could be neither replaced nor matched to a
// translation.
void Bridge::keepRecent(const Json& row) {
    auto id = stringMember(row, "id");
    if (!id) return;
    for (auto& kept : recentRows_) {
        if (stringMember(kept, "id") == id) {
            // A row sent again under its id keeps its place, so the list stays in order of first
            // arrival.
            kept = row;
            return;
        }
    }
    recentRows_.push_back(row);
    // Drops from the front: with 13 rows and a limit of 12, the first one goes.
    if (recentRows_.size() > recentLimit)
        recentRows_.erase(recentRows_.begin(), recentRows_.end() - static_cast<ptrdiff_t>(recentLimit));
    // Translations are pruned only once they exceed the limit, and then only those whose row is
    // gone; up to 12 may outlast their rows until then.
    if (recentTranslations_.size() > recentLimit) {
        std::erase_if(recentTranslations_, [this](const auto& entry) {
            return std::none_of(recentRows_.begin(), recentRows_.end(),
                                [&](const Json& kept) { return stringMember(kept, "id") == entry.first; });
        });
    }
}

// Messages

void Bridge::receive(std::string_view body, const WebViewPort* sender, BridgeReply::Platform reply) {
    // Empty after a refused parse and after an exception alike, so both end in the same single
    // "bad message" reply.
    std::optional<BridgeMessage> message;
    try {
        message = BridgeMessage::parse(body);
    } catch (const std::exception& e) { // out of memory on a huge body
        log(std::string("bridge: message not read: ") + e.what());
    }
    if (!message) {
        reply(std::nullopt, std::string("bad message"));
        return;
    }
    BridgeReply answer(message->cmd, std::move(reply), services_.main, services_.log);
    handle(message->cmd, message->args, role(sender), answer);
}

void Bridge::handle(const std::string& cmd, const Json& args, ViewRole role, const BridgeReply& reply) {
    try {
        // Array order is Feature order, and the first handler to return true ends the dispatch.
        // Handlers see satellite commands too; the main-only rule below covers just the bridge's
        // own table.
        for (const auto& handler : handlers_) {
            if (handler && handler(cmd, args, role, reply)) return;
        }
        if (role != ViewRole::main && cmd != getState) {
            reply.error("unknown command " + cmd);
            return;
        }
        auto command = commands_.find(cmd);
        if (command == commands_.end()) {
            reply.error("unknown command " + cmd);
            return;
        }
        command->second(args, reply);
    } catch (const std::exception& e) {
        // The name comes from the page and may be very long; the log takes at most 80 bytes of it.
        log("bridge: " + cmd.substr(0, 80) + " failed: " + e.what());
        // The command may have replied before it threw, and a message gets only one reply.
        if (!reply.answered()) reply.error(e.what());
    } catch (...) {
        log("bridge: " + cmd.substr(0, 80) + " failed");
        if (!reply.answered()) reply.error("failed");
    }
}

void Bridge::setHandler(Feature feature, Handler handler) {
    if (feature == Feature::speakers) return; // a name only: nothing handles it
    // Replaces an earlier handler; an empty one clears the slot, which handle then skips.
    handlers_[featureIndex(feature)] = std::move(handler);
}

void Bridge::setCommand(const std::string& name, Command command) { commands_[name] = std::move(command); }

void Bridge::setStateSource(StatePart part, StateSource source) {
    stateSources_[static_cast<size_t>(part)] = std::move(source);
}

// Snapshot

Json Bridge::state() {
    const auto& info = services_.info;
    Json snapshot = Json::object();
    snapshot["version"] = stringMember(info, "CFBundleShortVersionString").value_or("dev");
    snapshot["build"] = stringMember(info, "CFBundleVersion").value_or("");
    snapshot["settings"] = settings_.json();
    std::string microphone = services_.microphoneAccess ? services_.microphoneAccess() : "unknown";
    // Any other answer collapses to "unknown", so the page has three values to deal with.
    if (microphone != "granted" && microphone != "denied") microphone = "unknown";
    snapshot["permissions"] = {{"microphone", microphone}, {"audio", "unknown"}};
    snapshot["model"] = services_.model->stateJson();
    snapshot["modelDownloaded"] = services_.model->downloaded();
    snapshot["modelSizeMB"] = services_.model->sizeMB();
    // Anything but true counts as a first run.
    snapshot["firstRun"] = services_.defaults->boolean("welcomeDone") != true;
    snapshot["launchAtLogin"] = services_.loginItem && services_.loginItem->enabled();
    snapshot["loginItemAvailable"] = services_.loginItem && services_.loginItem->available();
    snapshot["updates"] = updatesEnabled ? updatesEnabled() : false;
    std::optional<std::string> update = updateAvailable ? updateAvailable() : std::nullopt;
    // An explicit null keeps the key present when there is no update.
    snapshot["updateAvailable"] = update ? Json(*update) : Json(nullptr);
    Json languages = Json::array();
    for (auto language : Settings::whisperLanguages) languages.push_back(std::string(language));
    snapshot["languages"] = std::move(languages);
    snapshot["pinned"] = isPinned ? isPinned() : false;
    snapshot["cloud"] = services_.backend && services_.backend->configured();
    snapshot["palette"] = palette_ ? Json(*palette_) : Json(nullptr);
    snapshot["session"] = services_.session->currentStatus();

    auto merge = [&](StatePart part) {
        const auto& source = stateSources_[static_cast<size_t>(part)];
        if (!source) return;
        Json entries = source();
        // update overwrites equal keys, so a later part wins over an earlier one and over the
        // bridge's own entries.
        if (entries.is_object()) snapshot.update(entries);
    };
    merge(StatePart::links);
    Json features = Json::array();
    for (auto feature : features_) features.push_back(std::string(name(feature)));
    // features_ iterates in enum order; sorting makes it alphabetical, so library and files come
    // out as "files", "library".
    std::sort(features.begin(), features.end());
    snapshot["features"] = std::move(features);
    for (auto part : {StatePart::library, StatePart::files, StatePart::automation, StatePart::radar, StatePart::captions,
                      StatePart::translate})
        merge(part);
    return snapshot;
}

// Palette

bool Bridge::cloudChosen() const {
    return services_.backend && services_.backend->configured() && settings_.recognition == "cloud";
}

void Bridge::refreshPalette() {
    auto now = services_.clock->monotonic();
    // At exactly 900 seconds the fetch is still skipped. With no earlier fetch there is nothing to
    // compare, so it goes ahead.
    if (paletteFetchedAt_ && now - *paletteFetchedAt_ <= paletteInterval) return;
    paletteFetchedAt_ = now; // before the fetch, so that a failed one also waits
    if (!services_.backend) return;
    std::weak_ptr<Bridge> weak = weak_from_this();
    auto main = services_.main;
    services_.backend->fetchPalette([weak, main](std::optional<std::string> id) {
        // Without an id the palette stays as it is, including one loaded from the defaults.
        if (!id) return;
        main->post([weak, id = std::move(*id)] {
            if (auto bridge = weak.lock()) bridge->paletteFetched(id);
        });
    });
}

void Bridge::paletteFetched(const std::string& id) {
    // An absent palette equals no id, so the first one fetched is always stored and sent; an
    // unchanged one causes no write and no event.
    if (palette_ == id) return;
    palette_ = id;
    services_.defaults->set("palette", id);
    send({{"type", "palette"}, {"id", id}});
}

// Neither calls onSettingsChanged nor sends an event; a caller that wants those does them itself.
void Bridge::applySettings(const Json& changes) {
    settings_.apply(changes);
    settings_.save(*services_.defaults);
    services_.session->setRecognition(settings_.recognition);
}

void Bridge::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

// Model relay

std::optional<nlohmann::json> ModelStateRelay::pass(const WhisperModelState& state) {
    if (state.kind == WhisperModelState::Kind::downloading) {
        // Casting NaN or an out-of-range double to int is undefined, so the value is made finite
        // and clamped first.
        double progress = std::isfinite(state.progress) ? std::clamp(state.progress, 0.0, 1.0) : 0.0;
        int percent = static_cast<int>(progress * 100);
        // The cast truncates: 0.425 and 0.429 are both 42, so the second is dropped, and 0.431
        // passes as 43. exchange reads the old percent and stores the new one in one atomic step.
        if (lastPercent_.exchange(percent) == percent) return std::nullopt;
    } else {
        // A retry after a failure starts over: its first percent passes even when it equals the last.
        lastPercent_.store(-1);
    }
    auto event = state.json();
    event["type"] = "model";
    return event;
}

} // namespace murmelo

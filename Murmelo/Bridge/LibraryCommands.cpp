/*
 * Turns the page's library commands into calls on a LibraryPort and the answers into JSON replies.
 * install() plugs one LibraryCommands into the bridge as handler and snapshot source; handle()
 * gates a command by role and feature, then run() checks its arguments and picks the port call.
 * Answers given through a Done callback go through onMain(), so they are replied on the main
 * executor. navigate() and state() share pendingNavigate_: the first stores an event with a
 * deadline, the second uses it up and may schedule one repeat, and a list or get from the page
 * drops it.
 */
#include "Murmelo/Bridge/LibraryCommands.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"
#include "MurmeloCore/Library/LibraryEntry.h"
#include "MurmeloCore/Library/LibraryInput.h"
#include "Platform/Defaults/UserDefaults.h"

#include <set>
#include <stdexcept>

namespace murmelo {

namespace {

using Json = nlohmann::json;

// A missing key and args that are not an object both give a shared null value, so callers can hand
// the result straight to a LibraryInput check. The reference points into args or at the static, so
// it must not outlive args.
const Json& arg(const Json& args, const char* key) {
    static const Json none;
    if (!args.is_object()) return none;
    auto it = args.find(key);
    return it == args.end() ? none : *it;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// MARK: - The program's port

void TranscriptsPort::setOnEvent(std::function<void(const nlohmann::json&)> onEvent) {
    transcripts_->onEvent = std::move(onEvent);
}
void TranscriptsPort::checkFolder() { transcripts_->checkFolder(false); }
void TranscriptsPort::list(const std::optional<std::string>& query, int64_t offset, int64_t limit, Done<Page> done) {
    transcripts_->list(query, offset, limit, std::move(done));
}
void TranscriptsPort::record(const std::string& id, Done<std::optional<Found>> done) {
    transcripts_->record(id, std::move(done));
}
void TranscriptsPort::rename(const std::string& id, const std::string& title, Done<std::optional<LibraryMeta>> done) {
    transcripts_->rename(id, title, std::move(done));
}
void TranscriptsPort::remove(const std::string& id, Done<bool> done) { transcripts_->remove(id, std::move(done)); }
void TranscriptsPort::deleteAll(Done<int64_t> done) { transcripts_->deleteAll(std::move(done)); }
void TranscriptsPort::purgeCount(int keepDays, Done<int64_t> done) { transcripts_->purgeCount(keepDays, std::move(done)); }
void TranscriptsPort::exportRecord(const std::string& id, Format format, Done<std::optional<std::string>> done) {
    transcripts_->exportRecord(id, format, std::move(done));
}
void TranscriptsPort::revealNote(const std::optional<std::string>& id) { transcripts_->revealNote(id); }
std::optional<LibraryPort::Folder> TranscriptsPort::chooseFolder(const std::function<void(bool)>& hidePopover) {
    return transcripts_->chooseFolder(hidePopover);
}
LibraryPort::Folder TranscriptsPort::resetFolder() { return transcripts_->resetFolder(); }
std::pair<LibraryPort::Folder, size_t> TranscriptsPort::folderAndCount() {
    return {transcripts_->folder(), transcripts_->savedCount()};
}
bool TranscriptsPort::spotlightAvailable() {
    // The null test has to come first. In SpotlightMode::notes the answer is false whatever
    // available() would say.
    return spotlight_ && spotlight_->indexMode() != SpotlightMode::notes && spotlight_->available();
}
void TranscriptsPort::notes(const std::string& id, Done<std::optional<JSONValue>> done) {
    transcripts_->notes(id, std::move(done));
}
void TranscriptsPort::setNotes(const std::string& id, const std::optional<JSONValue>& notes) {
    transcripts_->setNotes(id, notes);
}
std::optional<std::string> TranscriptsPort::liveApp(const std::string& recordId) {
    auto app = transcripts_->liveApp(recordId);
    if (!app) return std::nullopt;
    return app->id;
}

// MARK: - Set-up

std::shared_ptr<LibraryCommands> LibraryCommands::install(const std::shared_ptr<Bridge>& bridge, Services services) {
    // icon, setPopoverShown and keyboard are left out of this check because they are optional; the
    // code that uses them tests them first.
    if (!bridge || !services.library || !services.main || !services.clock || !services.defaults)
        throw std::invalid_argument("LibraryCommands needs a bridge, a library, a main executor, a clock and defaults");
    auto commands = std::make_shared<LibraryCommands>(Token{}, bridge, std::move(services));

    std::weak_ptr<Bridge> weak = bridge;
    // Copied out so that the relay below captures the executor and not commands. The library keeps
    // the relay and commands owns the library, so capturing commands would make a cycle that never
    // frees either.
    auto main = commands->services_.main;
    // Posted in the order the library sent them, so they reach the page in that order.
    commands->services_.library->setOnEvent([weak, main](const Json& event) {
        main->post([weak, event] {
            if (auto b = weak.lock()) b->send(event);
        });
    });
    bridge->addFeature(Bridge::Feature::library);
    // The handler and the snapshot source share ownership of commands, so it stays alive with them
    // even if the caller drops the returned pointer. commands holds the bridge weakly, which keeps
    // this from being a cycle.
    bridge->setHandler(Bridge::Feature::library,
                       [commands](const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
                           return commands->handle(cmd, args, role, reply);
                       });
    bridge->setStateSource(Bridge::StatePart::library, [commands] { return commands->state(); });
    return commands;
}

LibraryCommands::LibraryCommands(Token, std::weak_ptr<Bridge> bridge, Services services)
    : bridge_(std::move(bridge)), services_(std::move(services)) {}

// MARK: - Navigation and state

void LibraryCommands::navigate(const std::optional<std::string>& id) {
    Json event = {{"type", "navigate"}, {"view", "history"}};
    if (id) event["id"] = *id;
    // A newer request replaces the older one together with its deadline: after calls at 0 s and 10
    // s only the second is left, good until 25 s.
    pendingNavigate_ = Pending{event, services_.clock->monotonic() + navigateKept};
    if (auto bridge = bridge_.lock()) bridge->send(event);
}

Json LibraryCommands::state() {
    auto bridge = bridge_.lock();
    // Returning here leaves a pending navigation stored for a later snapshot.
    if (!bridge || !bridge->features().contains(Bridge::Feature::library)) return Json::object();
    // The slot is emptied before the deadline is looked at, so this snapshot uses the request up
    // whether or not it is still in time. For a request made at 100 s, a snapshot at 114 s
    // schedules the repeat and one at 115 s does not, as the comparison is strict.
    if (auto pending = std::exchange(pendingNavigate_, std::nullopt);
        pending && pending->until > services_.clock->monotonic()) {
        std::weak_ptr<Bridge> weak = bridge_;
        services_.main->postAfter(navigateRepeat, [weak, event = std::move(pending->event)] {
            if (auto b = weak.lock()) b->send(event);
        });
    }
    const Settings& settings = bridge->settings();
    auto [folder, count] = services_.library->folderAndCount();
    // noticePending stays true until "library:noticeDone" stores true; a value that was never set
    // counts as pending too.
    return {{"library",
             {{"autosave", settings.autosave},
              {"spotlight", settings.spotlight},
              {"spotlightAvailable", services_.library->spotlightAvailable()},
              {"keepDays", settings.keepDays},
              {"folder", folder.json()},
              {"count", count},
              {"noticePending", services_.defaults->boolean(noticeKey) != true}}}};
}

// MARK: - Page forms

Json LibraryCommands::rowJSON(const StoredRow& row) { return LibraryEntry::rowJSON(row); }

// Icons sit in one object keyed by application id, beside the entries, so ten rows from two
// applications carry two images, not ten. The total is taken from the page as given and is not the
// number of entries sent.
Json LibraryCommands::listReply(const LibraryPort::Page& page,
                                const std::function<std::optional<std::string>(const std::string&)>& icon) {
    Json reply = library::Transcripts::pageJSON(page);
    Json icons = Json::object();
    if (icon) {
        for (const auto& meta : page.entries) {
            // The contains() test also keeps a repeated application from having its icon drawn and
            // encoded again.
            if (!meta.app || meta.app->id.empty() || icons.contains(meta.app->id)) continue;
            if (auto url = icon(meta.app->id)) icons[meta.app->id] = std::move(*url);
        }
    }
    return {{"entries", std::move(reply["entries"])}, {"total", page.total}, {"icons", std::move(icons)}};
}

std::function<std::optional<std::string>(const std::string&, int)>
LibraryCommands::iconsFrom(std::shared_ptr<library::AppIcons> icons) {
    // The function shares ownership of icons, so it may outlive the caller. No icon source, no
    // image and no PNG all end in nullopt, which listReply() answers by leaving the application
    // out of its icons.
    return [icons = std::move(icons)](const std::string& appId, int side) -> std::optional<std::string> {
        if (!icons) return std::nullopt;
        auto image = icons->image(appId);
        if (!image) return std::nullopt;
        auto png = library::AppIcons::png(*image, side);
        if (!png) return std::nullopt;
        return "data:image/png;base64," + TranscribeWire::base64(std::vector<uint8_t>(png->begin(), png->end()));
    };
}

// MARK: - Commands

template <typename T>
LibraryPort::Done<T> LibraryCommands::onMain(std::function<void(T)> work) {
    // The returned callback may run on the library's queue: it moves the answer into a closure
    // posted to the main executor, and work runs there. It captures the executor and not this, so
    // an answer can arrive after the commands object is gone. work is moved out on the first call,
    // so one callback serves one answer.
    return [main = services_.main, work = std::move(work)](T value) mutable {
        main->post([work = std::move(work), value = std::move(value)]() mutable { work(std::move(value)); });
    };
}

bool LibraryCommands::handle(const std::string& cmd, const Json& args, Bridge::ViewRole role, const BridgeReply& reply) {
    if (!startsWith(cmd, "library:") && cmd != "keyboard") return false;
    auto bridge = bridge_.lock();
    // A known command from another view, or without the feature, gets the same error as an unknown
    // one. It still returns true, since the reply has been given.
    if (role != Bridge::ViewRole::main || !bridge || !bridge->features().contains(Bridge::Feature::library)) {
        reply.error("unknown command " + cmd);
        return true;
    }
    // The page reached the library by itself: no repeat of a navigation.
    if (cmd == "library:list" || cmd == "library:get") pendingNavigate_.reset();
    run(cmd, args, reply);
    return true;
}

void LibraryCommands::run(const std::string& cmd, const Json& args, const BridgeReply& reply) {
    auto& library = *services_.library;
    // Read once for all commands. No value means missing or malformed, and each command that needs
    // an id gives its own answer for that.
    const auto id = LibraryInput::id(arg(args, "id"));

    if (cmd == "library:list") {
        auto query = LibraryInput::query(arg(args, "query"));
        auto offset = LibraryInput::offset(arg(args, "offset"));
        auto limit = LibraryInput::limit(arg(args, "limit"));
        // Only the start of an unfiltered list checks the folder, ahead of the read; a search or a
        // later page (offset 50, say) does not.
        if (!query && offset == 0) library.checkFolder();
        // Copied so that the reply closure does not need this, which may be gone by the time the
        // library answers.
        auto icon = services_.icon;
        library.list(query, offset, limit, onMain<LibraryPort::Page>([reply, icon](LibraryPort::Page page) {
            reply.value(listReply(page, [&](const std::string& appId) {
                return icon ? icon(appId, iconSize) : std::nullopt;
            }));
        }));
    } else if (cmd == "library:get") {
        if (!id) return reply.value(nullptr);
        library.record(*id, onMain<std::optional<LibraryPort::Found>>([reply](std::optional<LibraryPort::Found> found) {
            reply.value(found ? found->json() : Json(nullptr));
        }));
    } else if (cmd == "library:rename") {
        auto title = BridgeArgs::string(args, "title");
        if (!id || !title) return reply.value(nullptr);
        library.rename(*id, *title, onMain<std::optional<LibraryMeta>>([reply](std::optional<LibraryMeta> meta) {
            reply.value(meta ? library::Transcripts::entry(*meta) : Json(nullptr));
        }));
    } else if (cmd == "library:delete") {
        if (!id) return reply.value(false);
        library.remove(*id, onMain<bool>([reply](bool removed) { reply.value(removed); }));
    } else if (cmd == "library:deleteAll") {
        library.deleteAll(onMain<int64_t>([reply](int64_t count) { reply.value(count); }));
    } else if (cmd == "library:purgeCount") {
        // Read as the offset is; only the two choices of the keep setting count.
        auto days = LibraryInput::offset(arg(args, "days"));
        // 60, or a missing value read as 0, is answered with 0 and the library is not asked.
        if (days != 30 && days != 90) return reply.value(0);
        library.purgeCount(int(days), onMain<int64_t>([reply](int64_t count) { reply.value(count); }));
    } else if (cmd == "library:export") {
        if (!id) return reply.value(nullptr);
        // Anything but exactly "md" exports as txt, a missing format included.
        auto format = BridgeArgs::string(args, "format") == "md" ? LibraryPort::Format::md : LibraryPort::Format::txt;
        library.exportRecord(*id, format, onMain<std::optional<std::string>>([reply](std::optional<std::string> text) {
            reply.value(text ? Json(*text) : Json(nullptr));
        }));
    } else if (cmd == "library:reveal") {
        // The id is optional here: without a valid one the call still goes ahead, with no id.
        library.revealNote(id);
        reply(std::nullopt);
    } else if (cmd == "library:chooseFolder") {
        std::weak_ptr<LibraryCommands> weak = weak_from_this();
        // The flag is turned round on the way: an open panel (true) means popover not shown
        // (false), and the closing call brings it back. The call is modal, so its result is
        // replied directly and not through onMain().
        auto chosen = library.chooseFolder([weak](bool panelOpen) {
            auto self = weak.lock();
            if (self && self->services_.setPopoverShown) self->services_.setPopoverShown(!panelOpen);
        });
        reply.value(chosen ? chosen->json() : Json(nullptr));
    } else if (cmd == "library:resetFolder") {
        reply.value(library.resetFolder().json());
    } else if (cmd == "library:noticeDone") {
        // state() reads this key for noticePending, so the next snapshot reports the notice as
        // done.
        services_.defaults->set(noticeKey, true);
        reply(std::nullopt);
    } else if (cmd == "keyboard") {
        // Without a usable "on" the command counts as taking the keyboard away.
        bool on = BridgeArgs::boolean(args, "on").value_or(false);
        auto bridge = bridge_.lock();
        bool pinned = bridge && bridge->isPinned && bridge->isPinned();
        // Taking the keyboard away needs no pinned panel, giving it does. With on true and the
        // panel not pinned nothing happens, yet the page still gets its empty reply.
        if ((pinned || !on) && services_.keyboard) services_.keyboard(on);
        reply(std::nullopt);
    } else {
        // Reached by names that have the "library:" prefix but match no branch above.
        reply.error("unknown command " + cmd);
    }
}

} // namespace murmelo

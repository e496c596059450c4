/*
 * Registers the window, file, model and application commands on the bridge, most of them thin
 * calls to a port or a bridge hook that do nothing when it is absent. The real work lies in two
 * paths. Saving reduces the page's file name, asks the save panel for a place and writes through a
 * temporary file. Dragging keeps the page's latest regions, which isDragPoint then tests clicks
 * against. Closures that need this object's state share ownership of it, so the bridge keeps it
 * alive.
 */
#include "Murmelo/Bridge/SystemCommands.h"
#include "MurmeloCore/Translation/TranslationRelay.h"

#include "Murmelo/Bridge/BridgeArgs.h"
#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Defaults/UserDefaults.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo {

namespace {

using Json = nlohmann::json;

} // namespace

SystemCommands::SystemCommands(Token, std::weak_ptr<Bridge> bridge, Services services)
    : bridge_(std::move(bridge)), services_(std::move(services)) {}

std::shared_ptr<SystemCommands> SystemCommands::install(const std::shared_ptr<Bridge>& bridge, Services services) {
    if (!bridge) throw std::invalid_argument("SystemCommands needs a bridge");
    auto system = std::make_shared<SystemCommands>(Token{}, bridge, std::move(services));
    std::weak_ptr<Bridge> weak = bridge;
    // Commands hold the bridge weakly: the bridge holds the commands.
    auto command = [&](const std::string& name, std::function<void(Bridge&, const Json&, const BridgeReply&)> body) {
        // The inner closure takes its own copies of the weak pointer and the body, since this
        // helper ends with install. The lock keeps the bridge alive for the whole call, which is
        // why a body can take a plain reference. With the bridge gone, the page gets an empty
        // reply.
        bridge->setCommand(name, [weak, body = std::move(body)](const Json& args, const BridgeReply& reply) {
            auto strong = weak.lock();
            if (!strong) return reply(std::nullopt);
            body(*strong, args, reply);
        });
    };

    command("pin", [](Bridge& b, const Json& args, const BridgeReply& reply) {
        // A call without "pinned" pins the panel.
        if (b.onPin) b.onPin(BridgeArgs::boolean(args, "pinned").value_or(true));
        reply(std::nullopt);
    });
    command("dragRegions", [system](Bridge&, const Json& args, const BridgeReply& reply) {
        auto drag = args.find("drag");
        auto noDrag = args.find("noDrag");
        // Each call replaces both lists. A missing key clears its list, so the page must send the
        // full set every time.
        system->drag_ = drag == args.end() ? std::vector<Rect>{} : rects(*drag);
        system->noDrag_ = noDrag == args.end() ? std::vector<Rect>{} : rects(*noDrag);
        reply(std::nullopt);
    });
    command("copy", [system](Bridge&, const Json& args, const BridgeReply& reply) {
        if (system->services_.clipboard) system->services_.clipboard->setText(BridgeArgs::string(args, "text").value_or(""));
        reply(std::nullopt);
    });
    command("save", [system](Bridge&, const Json& args, const BridgeReply& reply) {
        auto format = args.find("format");
        // The page gets false both when the user cancels the panel and when the write fails; only
        // the failed write is logged.
        bool written = system->save(BridgeArgs::string(args, "name").value_or("Transcript.txt"),
                                    BridgeArgs::string(args, "text").value_or(""),
                                    saveFormatFromWire(format == args.end() ? nullptr : &*format));
        reply.value(written);
    });
    command("openPrivacy", [system](Bridge& b, const Json& args, const BridgeReply& reply) {
        auto pane = SystemCommands::pane(BridgeArgs::string(args, "pane"));
        // The reply is the same whether or not a settings program opened; a failure shows up in
        // the log only.
        bool opened = system->services_.systemSettings && system->services_.systemSettings->open(pane);
        if (!opened && b.services().log) b.services().log("privacy: no settings program known on this desktop");
        reply(std::nullopt);
    });
    command("downloadModel", [](Bridge& b, const Json&, const BridgeReply& reply) {
        // The three model commands call the model directly, so the bridge's services must hold
        // one.
        b.services().model->download();
        reply(std::nullopt);
    });
    command("cancelModel", [](Bridge& b, const Json&, const BridgeReply& reply) {
        b.services().model->cancelDownload();
        reply(std::nullopt);
    });
    command("resetModel", [](Bridge& b, const Json&, const BridgeReply& reply) {
        b.services().model->reset();
        reply(std::nullopt);
    });
    command("welcomeDone", [](Bridge& b, const Json&, const BridgeReply& reply) {
        b.services().defaults->set("welcomeDone", true);
        reply(std::nullopt);
    });
    command("setLaunchAtLogin", [](Bridge& b, const Json& args, const BridgeReply& reply) {
        const auto& item = b.services().loginItem;
        // Without a login item the page gets a fixed answer, off and unavailable, in place of a
        // change.
        reply.value(item ? item->change(BridgeArgs::boolean(args, "on").value_or(false))
                         : Json{{"enabled", false}, {"unavailable", true}});
    });
    command("checkForUpdates", [](Bridge& b, const Json&, const BridgeReply& reply) {
        if (b.onCheckForUpdates) b.onCheckForUpdates();
        reply(std::nullopt);
    });
    command("about", [](Bridge& b, const Json&, const BridgeReply& reply) {
        if (b.onAbout) b.onAbout();
        reply(std::nullopt);
    });
    command("revealLog", [system](Bridge&, const Json&, const BridgeReply& reply) {
        if (system->services_.revealer && !system->services_.logFile.empty())
            system->services_.revealer->reveal(system->services_.logFile);
        reply(std::nullopt);
    });
    command("quit", [weak](Bridge& b, const Json&, const BridgeReply& reply) {
        reply(std::nullopt);
        // After the reply (itself posted), so the page gets its answer before the shutdown begins.
        b.services().main->post([weak] {
            // The bridge is locked again because this runs later, when the reference passed to the
            // command may no longer be valid.
            auto strong = weak.lock();
            if (strong && strong->onQuit) strong->onQuit();
        });
    });
    command("relayTranslation", [](Bridge& b, const Json& args, const BridgeReply& reply) {
        auto event = TranslationRelay::event(args);
        if (!event) return reply.error("bad translation");
        const std::string& rowId = (*event)["rowId"].get_ref<const std::string&>();
        // The translation is remembered only while its row is among the recent ones, so the map
        // gains no entries for rows that have already left. A later translation of the same row
        // replaces the earlier one. The captions view gets the event in either case.
        for (const auto& row : b.recentRows()) {
            auto id = row.find("id");
            if (id != row.end() && *id == rowId) {
                b.recentTranslations()[rowId] = *event;
                break;
            }
        }
        b.send(*event, Bridge::ViewRole::captions);
        reply(std::nullopt);
    });
    command("ticker", [](Bridge& b, const Json& args, const BridgeReply& reply) {
        if (b.glyphHooks.onTicker) b.glyphHooks.onTicker(BridgeArgs::string(args, "text").value_or(""));
        reply(std::nullopt);
    });
    return system;
}

bool SystemCommands::isDragPoint(double x, double y) const {
    auto in = [&](const std::vector<Rect>& regions) {
        for (const auto& r : regions)
            if (r.contains(x, y)) return true;
        return false;
    };
    // A no-drag region wins over a drag region beneath it. With drag {0, 0, 300, 40} and no-drag
    // {260, 0, 40, 40}, the point (100, 10) drags, (260, 10) does not, and (300, 10) lies outside
    // both.
    return in(drag_) && !in(noDrag_);
}

std::vector<SystemCommands::Rect> SystemCommands::rects(const Json& value) {
    if (!value.is_array()) return {};
    std::vector<Rect> out;
    for (const auto& inner : value) {
        // One element of the wrong type discards the whole list, including rectangles already
        // read, while a wrong length drops just that element. [[0, 0, 100, 20], [1, 2]] gives one
        // rectangle; [[0, 0, 100, 20], ["a"]] gives none.
        if (!inner.is_array()) return {};
        for (const auto& number : inner)
            if (!number.is_number()) return {};
        if (inner.size() != 4) continue;
        out.push_back({inner[0].get<double>(), inner[1].get<double>(), inner[2].get<double>(), inner[3].get<double>()});
    }
    return out;
}

std::string SystemCommands::contentType(SaveFormat format) {
    if (format == SaveFormat::txt) return "text/plain";
    // The type is guessed from a made-up file name alone, with no content, so the result depends
    // on the desktop's type database.
    std::string probe = "transcript." + std::string(rawValue(format));
    gboolean uncertain = FALSE;
    char* guessed = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    std::string type = "text/plain";
    // A guess counts only if it is certain and a kind of plain text; anything else falls back to
    // "text/plain".
    if (guessed && !uncertain && g_content_type_is_a(guessed, "text/plain")) {
        char* mime = g_content_type_get_mime_type(guessed);
        if (mime) type = mime;
        g_free(mime);
    }
    // Both strings belong to the caller; g_free accepts null, so neither needs a check.
    g_free(guessed);
    return type;
}

std::string SystemCommands::proposedName(const std::string& name) {
    // The page names the file, the user picks the folder: a path in the name must not pick it.
    auto slash = name.find_last_of('/');
    // "../notes/call.txt" becomes "call.txt", and "notes/" becomes empty and ends as the default
    // name.
    std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    // A path handed to the system as a C string would end at a NUL. Removing them before the next
    // test also catches a name that turns into ".." only once the NUL between its dots is gone.
    std::erase(bare, '\0');
    if (bare.empty() || bare == "." || bare == "..") return "Transcript.txt";
    return bare;
}

bool SystemCommands::writeAtomically(const std::filesystem::path& file, const std::string& text) {
    // A path that ends in a slash or a dot name has no file to write, so it fails before a
    // temporary file is made.
    if (file.filename().empty() || file.filename() == "." || file.filename() == "..") return false;
    // A short temporary name: the target's own may already be as long as a name can be.
    std::string temp = (file.parent_path() / ".murmelo-save-XXXXXX").string();
    // mkostemp replaces the X's in `temp` itself, so the string holds the real name from here on.
    // The file is in the target's folder because a rename is atomic only within one file system.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // Keep the mode of a file that is replaced; a new one gets the usual rw-r--r--.
    struct stat existing {};
    // The mask drops the file-type bits and keeps the permissions: 0100600 becomes 0600. It is set
    // explicitly because mkostemp creates the file with 0600, and fchmod is not subject to the
    // umask.
    mode_t mode = ::stat(file.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        // A write may take only part of the data: of 10 bytes, 6 may go first, and the next round
        // writes 4 from offset 6. An interrupted call is repeated; other errors, or no progress,
        // end the loop.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (ok) ok = ::fsync(fd) == 0;
    // The descriptor is closed even after a failure. An error here counts too, since some file
    // systems report a failed write only at close.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        // The target has not been touched at this point, so a failed save leaves an earlier file
        // as it was.
        return false;
    }
    // The rename itself survives a crash once the folder is synced.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder does not change the result: the new file is already in
    // place.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool SystemCommands::save(const std::string& name, const std::string& text, SaveFormat format) {
    auto bridge = bridge_.lock();
    if (!bridge || !services_.savePanel) return false;
    // The popover is hidden while the panel is up and shown again below on every outcome; an early
    // return in between would leave it hidden.
    if (bridge->onSetPopoverShown) bridge->onSetPopoverShown(false);
    bool written = false;
    auto chosen = services_.savePanel->run({proposedName(name), contentType(format)});
    // No choice means the user cancelled. A relative path is turned down as well, since it would
    // depend on the process's working directory.
    if (chosen && chosen->is_absolute()) {
        written = writeAtomically(*chosen, text);
        if (!written && bridge->services().log) bridge->services().log("save: could not write " + chosen->string());
    }
    if (bridge->onSetPopoverShown) bridge->onSetPopoverShown(true);
    return written;
}

SystemSettingsPort::Pane SystemCommands::pane(const std::optional<std::string>& name) {
    if (name == "microphone") return SystemSettingsPort::Pane::microphone;
    if (name == "speech") return SystemSettingsPort::Pane::speech;
    if (name == "audio") return SystemSettingsPort::Pane::audio;
    // An empty optional equals none of the names, so a missing pane, like an unknown one, opens
    // the privacy page.
    return SystemSettingsPort::Pane::privacy;
}

} // namespace murmelo

/*
 * Carries out the bridge's desktop commands with GTK and GIO, and starts and stops the live
 * session. The GTK and GIO calls run on the main thread and report failure by an empty result or
 * false, with some errors logged. Icons from either source go through pngDataURL to reach the page
 * as text. A session start blocks, so it gets a thread of its own, recorded under a lock and
 * joined by a later start or by the destructor.
 */
#include "Murmelo/Bridge/DesktopAdapters.h"

#include "Murmelo/Library/GObjectRef.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/FileManager1.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

namespace murmelo {

namespace {

using library::GRef;
using library::GText;

} // namespace

// Sizes are in points, drawn at two pixels each and truncated: 16.3 points give 32 pixels, while
// 0.4 give 0 and so no image. The range check comes before the cast, since converting NaN or a
// huge double to int is undefined.
std::optional<std::string> pngDataURL(GdkPixbuf* image, double points) {
    if (!image || !std::isfinite(points) || points <= 0 || points > 4096) return std::nullopt;
    const int pixels = static_cast<int>(points * 2);
    if (pixels < 1) return std::nullopt;
    GRef<GdkPixbuf> square(gdk_pixbuf_scale_simple(image, pixels, pixels, GDK_INTERP_BILINEAR));
    if (!square) return std::nullopt;
    // Gives the image an alpha channel if it has none; FALSE means that no colour is made
    // transparent.
    GRef<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(square.get(), FALSE, 0, 0, 0));
    if (!rgba) return std::nullopt;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(rgba.get(), &buffer, &size, "png", &error, nullptr)) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    GText base64(g_base64_encode(reinterpret_cast<const guchar*>(buffer), size));
    // The PNG bytes belong to the caller, and the base64 text is a separate copy, so they can go
    // now.
    g_free(buffer);
    return "data:image/png;base64," + std::string(base64.get());
}

void GtkClipboardPort::setText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return;
    gtk_clipboard_clear(clipboard);
    // With its length: a text of megabytes is taken whole.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(std::min<size_t>(text.size(), G_MAXINT)));
    // Handed to the desktop's clipboard manager, so that the text outlives the program.
    gtk_clipboard_store(clipboard);
}

std::optional<std::filesystem::path> GtkSavePanel::run(const Request& request) {
    GtkFileChooserNative* panel =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new(); // floating: the chooser takes it
    gtk_file_filter_add_mime_type(filter, request.contentType.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    std::optional<std::filesystem::path> chosen;
    // Runs a nested main loop until the user decides, so other main loop work can happen before
    // this returns.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(panel)) == GTK_RESPONSE_ACCEPT) {
        GText file(gtk_file_chooser_get_filename(chooser));
        // The name is null when the choice has no local path; the caller then sees the same as a
        // cancel.
        if (file) chosen = std::filesystem::path(file.get());
    }
    // A native dialog is not owned by GTK as a toplevel widget is, so this reference must be
    // dropped here.
    g_object_unref(panel);
    return chosen;
}

bool GioLinkOpener::open(const std::string& address) {
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    if (error) {
        mrmLog(std::string("links: ") + error->message);
        g_error_free(error);
    }
    return opened;
}

void FileManagerRevealer::reveal(const std::filesystem::path& file) { showInFileManager(file); }

// Both programs are returned each time, so the other desktop's serves as the fallback. "KDE"
// anywhere in the name puts systemsettings first; "ubuntu:GNOME" or an empty name puts
// gnome-control-center first. Only the privacy pane changes the arguments, and only GNOME's.
std::vector<DesktopSettings::Command> DesktopSettings::candidates(Pane pane, const std::string& currentDesktop) {
    bool privacy = pane == Pane::privacy;
    Command gnome = {"gnome-control-center", privacy ? "privacy" : "sound"};
    Command kde = {"systemsettings", "kcm_pulseaudio"};
    bool onKde = currentDesktop.find("KDE") != std::string::npos;
    if (onKde) return {kde, gnome};
    return {gnome, kde};
}

bool DesktopSettings::open(Pane pane) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    for (const auto& command : candidates(pane, desktop ? desktop : "")) {
        GText program(g_find_program_in_path(command.front().c_str()));
        if (!program) continue;
        // The array borrows its strings from `program` and `command`, which both outlive the
        // launch, and must end with a null pointer.
        std::vector<const gchar*> argv{program.get()};
        for (size_t i = 1; i < command.size(); ++i) argv.push_back(command[i].c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // An argument vector, no shell; GIO reaps the child on the main loop.
        GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
        if (process) {
            // Dropping the reference does not end the child. True means that the program started,
            // not that its window appeared.
            g_object_unref(process);
            return true;
        }
        if (error) {
            mrmLog(std::string("privacy: ") + error->message);
            g_error_free(error);
        }
    }
    return false;
}

std::vector<AudioAppGroup> DesktopAppList::list() { return AudioApps::list(); }

std::optional<std::string> DesktopAppList::iconDataURL(const std::string& icon, int points) {
    if (icon.empty() || points <= 0) return std::nullopt;
    // Must match the doubling in pngDataURL: 24 points load at 48 pixels and are encoded at 48.
    const int pixels = points * 2;
    GError* error = nullptr;
    GRef<GdkPixbuf> image;
    if (icon.front() == '/') {
        image.reset(gdk_pixbuf_new_from_file_at_scale(icon.c_str(), pixels, pixels, TRUE, &error));
    } else {
        static GtkIconTheme* own = nullptr; // main thread only
        // The default theme belongs to the default screen. With no screen, one theme object is
        // made on first use and kept.
        GtkIconTheme* theme = gdk_screen_get_default() ? gtk_icon_theme_get_default()
                                                       : (own ? own : (own = gtk_icon_theme_new()));
        image.reset(gtk_icon_theme_load_icon(theme, icon.c_str(), pixels, GTK_ICON_LOOKUP_FORCE_SIZE, &error));
    }
    if (error) g_error_free(error);
    // A failed load leaves the image null, which pngDataURL turns into no result.
    return pngDataURL(image.get(), points);
}

LiveSessionControl::LiveSessionControl(std::shared_ptr<Session> session) : session_(std::move(session)) {}

LiveSessionControl::~LiveSessionControl() {
    std::lock_guard guard(lock_);
    // This does not stop the session: a start still waiting holds the destructor until it ends.
    for (auto& start : starts_) start.thread.join();
}

void LiveSessionControl::setEmit(std::function<void(const nlohmann::json&)> emit) { session_->emit = std::move(emit); }

void LiveSessionControl::setRecognition(const std::string& recognition) { session_->setRecognition(recognition); }

nlohmann::json LiveSessionControl::currentStatus() { return session_->currentStatus(); }

void LiveSessionControl::start(const Options& options, std::function<void(std::exception_ptr)> done) {
    std::lock_guard guard(lock_);
    std::erase_if(starts_, [](Start& start) {
        if (!start.finished->load()) return false;
        // A std::thread must be joined before it is destroyed or overwritten, or the program
        // terminates, so the join happens before the entry is erased.
        start.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Copied because the thread outlives this call and the caller's options.
    Session::Options sessionOptions{options.appId, options.mic, options.languages};
    std::thread thread([session = session_, sessionOptions, done = std::move(done), finished] {
        std::exception_ptr error;
        try {
            session->start(sessionOptions);
        } catch (...) {
            // Carried to `done` as a pointer, which stays null when the start returned normally.
            error = std::current_exception();
        }
        done(error);
        // Comes last, so that joining a finished start takes next to no time.
        finished->store(true);
    });
    starts_.push_back({std::move(finished), std::move(thread)});
}

void LiveSessionControl::stop() { session_->stop(); }

void LiveSessionControl::setOnStateChange(std::function<void(const std::string&, const std::string&)> onChange) {
    session_->onStateChange = [onChange = std::move(onChange)](Session::State from, Session::State to) {
        onChange(std::string(Session::name(from)), std::string(Session::name(to)));
    };
}

} // namespace murmelo

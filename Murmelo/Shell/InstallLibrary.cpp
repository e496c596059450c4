// The library, links and notes installers.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Library/Transcripts.h"
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Shell/Links.h"
#include "MurmeloCore/Shell/StatusMenu.h"
#include "Platform/Defaults/UserDefaults.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <ctime>

namespace murmelo::shell {

namespace {

constexpr const char* showHistoryAction = "showHistory";
constexpr const char* chromeExtensionAction = "openChromeExtension";

// The local calendar day, to notice when a new one begins.
long localDay() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return (parts.tm_year + 1900L) * 1000 + parts.tm_yday;
}

void applyLibrarySettings(library::Transcripts& transcripts, const Settings& settings) {
    transcripts.setSettings(settings.autosave, settings.spotlight, settings.keepDays);
}

} // namespace

struct AppDelegate::LibraryState {
    std::shared_ptr<LibraryCommands> commands;
    std::shared_ptr<NotesCommands> notes;
    std::shared_ptr<library::Transcripts> transcripts;
    long day = 0;
    guint dayTimer = 0;
    GDBusConnection* systemBus = nullptr;
    guint sleepSignal = 0;
    GCancellable* busCancel = g_cancellable_new();

    ~LibraryState() {
        g_cancellable_cancel(busCancel);
        g_object_unref(busCancel);
        if (dayTimer) g_source_remove(dayTimer);
        if (systemBus) {
            if (sleepSignal) g_dbus_connection_signal_unsubscribe(systemBus, sleepSignal);
            g_object_unref(systemBus);
        }
    }

    // logind's PrepareForSleep(false) is the wake from sleep: the chosen notes folder may have gone
    // or come back meanwhile. The bus arrives later; the state may be gone by then.
    static void watchWake(const std::shared_ptr<LibraryState>& state) {
        g_bus_get(G_BUS_TYPE_SYSTEM, state->busCancel, +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<LibraryState>> weak(static_cast<std::weak_ptr<LibraryState>*>(data));
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (!bus) return; // no system bus (or cancelled): no wake checks
            auto self = weak->lock();
            if (!self) {
                g_object_unref(bus);
                return;
            }
            self->systemBus = bus;
            self->sleepSignal = g_dbus_connection_signal_subscribe(
                bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
                    gboolean sleeping = TRUE;
                    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
                    if (!sleeping) static_cast<LibraryState*>(data)->transcripts->checkFolder(true);
                },
                self.get(), nullptr);
        }, new std::weak_ptr<LibraryState>(state));
    }
};

void AppDelegate::installLibrary() {
    if (!services_.library || !services_.libraryPort) return;
    library_ = std::make_shared<LibraryState>();
    library_->transcripts = services_.library;
    std::weak_ptr<bool> alive = alive_;

    LibraryCommands::Services commands;
    commands.library = services_.libraryPort;
    commands.main = services_.bridge.main;
    commands.clock = services_.bridge.clock;
    commands.defaults = services_.bridge.defaults;
    commands.icon = services_.libraryIcons;
    commands.setPopoverShown = [this, alive](bool shown) {
        if (alive.expired()) return;
        if (shown)
            show();
        else
            closePanel();
    };
    commands.keyboard = [this, alive](bool on) {
        if (!alive.expired() && pinnedWindow()) gtk_window_set_accept_focus(GTK_WINDOW(pinnedWindow()), on);
    };
    library_->commands = LibraryCommands::install(bridge_, std::move(commands));

    auto transcripts = services_.library;
    applyLibrarySettings(*transcripts, bridge_->settings());
    bridge_->onSettingsChanged = [previous = std::move(bridge_->onSettingsChanged), transcripts](const Settings& settings) {
        if (previous) previous(settings);
        applyLibrarySettings(*transcripts, settings);
    };
    transcripts->launch();

    // Old records go when a new day begins (checked each minute; the machine may sleep past midnight).
    library_->day = localDay();
    library_->dayTimer = g_timeout_add_seconds(60, +[](gpointer data) -> gboolean {
        auto* state = static_cast<LibraryState*>(data);
        long today = localDay();
        if (today != state->day) {
            state->day = today;
            state->transcripts->purge();
        }
        return G_SOURCE_CONTINUE;
    }, library_.get());
    LibraryState::watchWake(library_);

    libraryQuitText = [this, alive]() -> std::optional<std::string> {
        if (alive.expired() || !bridge_->features().contains(Bridge::Feature::library) || !services_.library->savingCurrent())
            return std::nullopt;
        return services_.russian ? "Расшифровка до этого момента сохранена в истории."
                                 : "The transcript so far is saved in History.";
    };
    log("library: installed");
}

void AppDelegate::installNotes() {
    NotesCommands::Services notes = services_.notes;
    if (!notes.run) return;
    if (!notes.library) notes.library = services_.libraryPort;
    if (!notes.main) notes.main = services_.bridge.main;
    if (!notes.library || !notes.session || !notes.configured) return;
    if (!notes.russian) notes.russian = [russian = services_.russian] { return russian; };
    if (!library_) library_ = std::make_shared<LibraryState>();
    // Adds "notes" to the features only when a backend is configured; "notes:get" reads stored notes
    // without one.
    auto commands = NotesCommands::install(*bridge_, std::move(notes));
    library_->notes = commands;
    std::weak_ptr<NotesCommands> weak = commands;
    bridge_->onSettingsChanged = [previous = std::move(bridge_->onSettingsChanged), weak](const Settings& settings) {
        if (previous) previous(settings);
        if (auto notes = weak.lock()) notes->settingsChanged(settings);
    };
}

void AppDelegate::libraryMenuRows(StatusMenuState& state) {
    const bool russian = services_.russian;
    if (bridge_ && bridge_->features().contains(Bridge::Feature::library))
        state.library.push_back({russian ? "Открыть историю" : "Show History", showHistoryAction, false, false, ""});
    if (services_.links)
        state.links.push_back({russian ? "Расшифровка видео в Chrome…" : "Transcribe Videos in Chrome…", chromeExtensionAction, false, false, ""});
}

bool AppDelegate::openFromSearch(const std::string& id) {
    if (!LibraryMeta::isValidID(id) || !bridge_ || !tray_) return false;
    log("library: opened from Spotlight");
    bringForward();
    if (library_ && library_->commands) library_->commands->navigate(id);
    return true;
}

bool AppDelegate::libraryMenuAction(const std::string& action) {
    if (action == showHistoryAction) {
        if (!library_ || !library_->commands) return true;
        bringForward();
        library_->commands->navigate(std::nullopt);
        return true;
    }
    if (action == chromeExtensionAction) {
        if (!services_.links) return true;
        services_.links->open(Links::chromeExtension("statusmenu"));
        if (services_.bridge.defaults) services_.bridge.defaults->set("chromeLinkSeen", true);
        if (bridge_) bridge_->send({{"type", "chromeLink"}, {"new", false}});
        return true;
    }
    return false;
}

} // namespace murmelo::shell

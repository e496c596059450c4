// The status item: a StatusNotifierItem (Ayatana AppIndicator) with the glyph as its icon, the ticker
// as its label, and its menu; and the About panel.
//
// An indicator is told icon names, not images: each frame is written once per process as a PNG in a
// private folder (the indicator's icon theme path) under a name that says the frame and the panel's
// shade, and a new frame passes its name. An indicator has no "menu will open" either: the menu is
// rebuilt whenever its rows change, checked on every change seen here and once a second for the rest.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Shell/GSignal.h"
#include "Murmelo/Shell/GlyphAnimator.h"
#include "Murmelo/Shell/LoginItem.h"
#include "Murmelo/Shell/MenuBarIcon.h"
#include "MurmeloCore/Shell/StatusMenu.h"

#include <cairo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <set>
#include <unistd.h>

namespace murmelo::shell {

namespace {

constexpr guint menuCheckSeconds = 1;
constexpr const char* actionKey = "murmelo-action";

// Writes the frame's icon (the 2× bitmap, white on a dark panel) through a temporary file, so that a
// tray host never reads half of one.
bool writeIcon(const std::filesystem::path& file, const GlyphFrame& frame, bool darkPanel) {
    MenuBarImage image = MenuBarIcon::image(frame, std::nullopt);
    if (image.bitmaps.empty()) return false;
    const GlyphBitmap& bitmap = image.bitmaps.back();
    Surface white;
    cairo_surface_t* surface = bitmap.surface.get();
    if (darkPanel) {
        white = MenuBarIcon::tinted(bitmap, 1);
        surface = white.get();
    }
    auto partial = file;
    partial += "." + std::to_string(::getpid()) + ".part";
    if (cairo_surface_write_to_png(surface, partial.c_str()) != CAIRO_STATUS_SUCCESS) {
        g_remove(partial.c_str());
        return false;
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error) g_remove(partial.c_str());
    return !error;
}

// The idle glyph at 2×, for a logo.
GdkPixbuf* glyphPixbuf() {
    MenuBarImage image = MenuBarIcon::image(GlyphFrame::idleFrame(), std::nullopt);
    if (image.bitmaps.empty()) return nullptr;
    const GlyphBitmap& bitmap = image.bitmaps.back();
    GdkPixbuf* small = gdk_pixbuf_get_from_surface(bitmap.surface.get(), 0, 0, bitmap.pixelWidth(), bitmap.pixelHeight());
    if (!small) return nullptr;
    GdkPixbuf* large = gdk_pixbuf_scale_simple(small, 64, 64, GDK_INTERP_BILINEAR);
    g_object_unref(small);
    return large;
}

// Puts the icon folder on GTK's icon search path. Without a tray host the indicator falls back to
// a GtkStatusIcon, and its own search for the folder in that path reads past the end of the list when
// the folder is not there yet.
void addToIconPath(const std::filesystem::path& folder) {
    if (!gdk_screen_get_default()) return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool found = false;
    for (gint i = 0; i < count && !found; ++i) found = folder == paths[i];
    g_strfreev(paths);
    if (!found) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

} // namespace

struct AppDelegate::Tray {
    // The session bus, connected before the indicator exists: the indicator asks for the bus and
    // watches the tray host's name at once, and when the name's answer comes first it builds its
    // host proxy on a missing bus and never registers.
    GDBusConnection* bus = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<MenuRow> rows; // what the menu shows
    std::filesystem::path folder;
    std::set<std::string> written; // icons written by this process
    GlyphFrame frame;
    std::string icon; // the name the indicator has
    std::string description = "Murmelo";
    std::string label;
    bool dark = false;
    std::optional<bool> connected; // to the tray host
    gulong connection = 0;
    GtkSettings* settings = nullptr;
    gulong themeSignals[2]{};
    guint menuCheck = 0;
    GtkWidget* about = nullptr;

    ~Tray() {
        if (menuCheck) g_source_remove(menuCheck);
        for (gulong id : themeSignals)
            if (settings && id) g_signal_handler_disconnect(settings, id);
        if (about) gtk_widget_destroy(about);
        // Going away is no news of the tray host.
        if (indicator && connection) g_signal_handler_disconnect(indicator, connection);
        if (indicator) g_object_unref(indicator);
        if (menu) g_object_unref(menu);
        if (bus) g_object_unref(bus);
    }

    // The frame's icon name, its file written on first use; empty when it cannot be written.
    std::string iconFor(const GlyphFrame& f) {
        std::string name = TrayGlyph::iconName(f, dark);
        if (written.count(name)) return name;
        if (!writeIcon(folder / (name + ".png"), f, dark)) return {};
        written.insert(name);
        return name;
    }

    void apply() {
        if (!indicator) return;
        std::string name = iconFor(frame);
        if (name.empty()) name = icon; // keep the last one that could be written
        if (name.empty()) return;
        icon = name;
        app_indicator_set_icon_full(indicator, icon.c_str(), description.c_str());
    }

    static void themeChanged(GObject*, GParamSpec*, gpointer data) {
        auto* tray = static_cast<Tray*>(data);
        bool dark = TrayGlyph::systemDarkTheme();
        if (dark == tray->dark) return;
        tray->dark = dark;
        tray->apply();
    }
};

void AppDelegate::makeTray() {
    tray_ = std::make_shared<Tray>();
    tray_->folder = std::filesystem::path(g_get_user_cache_dir()) / "Murmelo" / "tray";
    std::error_code error;
    std::filesystem::create_directories(tray_->folder, error);
    addToIconPath(tray_->folder);
    tray_->dark = TrayGlyph::systemDarkTheme();
    tray_->icon = tray_->iconFor(tray_->frame);
    if (tray_->icon.empty()) log("shell: cannot write the tray icons in " + tray_->folder.string());
    tray_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    tray_->indicator = app_indicator_new_with_path(services_.trayId.c_str(),
                                                   tray_->icon.empty() ? "audio-input-microphone" : tray_->icon.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray_->folder.c_str());
    app_indicator_set_title(tray_->indicator, "Murmelo");
    if ((tray_->settings = gtk_settings_get_default())) {
        tray_->themeSignals[0] = g_signal_connect(tray_->settings, "notify::gtk-theme-name", G_CALLBACK(Tray::themeChanged), tray_.get());
        tray_->themeSignals[1] = g_signal_connect(tray_->settings, "notify::gtk-application-prefer-dark-theme",
                                                  G_CALLBACK(Tray::themeChanged), tray_.get());
    }
    refreshMenu();
    // Every new menu registers the item again: only a change is news.
    tray_->connection = g_signal_connect(tray_->indicator, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
        auto* delegate = static_cast<AppDelegate*>(self);
        if (delegate->tray_->connected == bool(connected)) return;
        delegate->tray_->connected = bool(connected);
        delegate->log(connected ? "shell: tray item registered" : "shell: no tray host");
    }), this);
    app_indicator_set_status(tray_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // What the features show in the menu changes without telling the tray.
    tray_->menuCheck = g_timeout_add_seconds(menuCheckSeconds, +[](gpointer self) -> gboolean {
        static_cast<AppDelegate*>(self)->refreshMenu();
        return G_SOURCE_CONTINUE;
    }, this);
}

void AppDelegate::updateIcon() {
    if (!tray_ || !tray_->indicator) return;
    const bool fileRunning = !live_ && filesRunning();
    tray_->description = statusLabel(live_, fileRunning, services_.russian);
    showGlyph(live_ || fileRunning);
    tray_->apply();
    app_indicator_set_title(tray_->indicator, tray_->description.c_str());
    refreshMenu();
}

void AppDelegate::trayGlyph(const GlyphFrame& frame) {
    if (!tray_) return;
    tray_->frame = frame;
    tray_->apply();
}

void AppDelegate::trayLabel(const std::optional<std::string>& text) {
    if (!tray_ || !tray_->indicator) return;
    std::string label = text.value_or("");
    if (label == tray_->label) return;
    tray_->label = label;
    app_indicator_set_label(tray_->indicator, label.c_str(), label.empty() ? nullptr : label.c_str());
}

void AppDelegate::watchMenuState() {
    // The updater came after the tray.
    refreshMenu();
    std::weak_ptr<bool> alive = alive_;
    if (updates_) {
        auto previous = updates_->onAvailable;
        updates_->onAvailable = [this, alive, previous](const std::optional<std::string>& version) {
            if (previous) previous(version);
            if (!alive.expired()) refreshMenu();
        };
    }
    if (bridge_) {
        auto previous = bridge_->onPin;
        bridge_->onPin = [this, alive, previous](bool on) {
            if (previous) previous(on);
            if (!alive.expired()) refreshMenu();
        };
    }
}

void AppDelegate::refreshMenu() {
    if (!tray_ || !tray_->indicator) return;
    StatusMenuState state;
    if (updates_) {
        state.updateVersion = updates_->available();
        state.updaterPresent = updates_->controller() != nullptr;
    }
    state.pinned = pinned();
    if (const auto& port = services_.bridge.loginItem) {
        state.loginItemAvailable = port->available();
        state.loginItemEnabled = port->enabled();
    } else {
        state.loginItemAvailable = LoginItem::available();
        state.loginItemEnabled = LoginItem::enabled();
    }
    state.russian = services_.russian;
    libraryMenuRows(state);
    filesMenuRows(state);
    radarMenuRows(state);
    captionsMenuRows(state);
    std::vector<MenuRow> rows = statusMenuRows(state);
    if (tray_->menu && rows == tray_->rows) return;

    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkWidget* open = nullptr;
    for (const auto& row : rows) {
        GtkWidget* item = nullptr;
        if (row.separator) {
            item = gtk_separator_menu_item_new();
        } else if (row.checked || row.action == MenuAction::toggleLoginItem) {
            item = gtk_check_menu_item_new_with_label(row.title.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
        } else {
            item = gtk_menu_item_new_with_label(row.title.c_str());
        }
        if (!row.separator) {
            g_object_set_data_full(G_OBJECT(item), actionKey, g_strdup(row.action.c_str()), g_free);
            connect(item, "activate", +[](GtkMenuItem* item, gpointer self) {
                auto* delegate = static_cast<AppDelegate*>(self);
                std::string action = static_cast<const char*>(g_object_get_data(G_OBJECT(item), actionKey));
                // Where the item was chosen is where the windows below the tray item go.
                delegate->notePointer();
                std::weak_ptr<bool> alive = delegate->alive_;
                // Out of the menu's signal: the action may rebuild the menu or run a modal dialog.
                delegate->services_.bridge.main->post([delegate, alive, action] {
                    if (!alive.expired()) delegate->menuAction(action);
                });
            }, this);
        }
        if (!open && row.action == MenuAction::openFromMenu) open = item;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // Dropped first: the indicator would look for the old target in the new menu.
    app_indicator_set_secondary_activate_target(tray_->indicator, nullptr);
    app_indicator_set_menu(tray_->indicator, GTK_MENU(menu));
    // The middle click does what "Open Murmelo" does.
    app_indicator_set_secondary_activate_target(tray_->indicator, open);
    if (tray_->menu) g_object_unref(tray_->menu);
    tray_->menu = menu;
    tray_->rows = std::move(rows);
}

void AppDelegate::menuAction(const std::string& action) {
    log("shell: menu " + action);
    if (action == MenuAction::openFromMenu) {
        // Also the middle click: with the panel open it closes it.
        togglePanel();
    } else if (action == MenuAction::togglePin) {
        if (pinned())
            unpin(true);
        else
            pin();
    } else if (action == MenuAction::resetPanel) {
        if (GtkWidget* window = pinnedWindow()) {
            ScreenRect anchor = statusAnchor();
            ScreenRect frame = PinnedPanelRules::topRight(visibleFrame({anchor.midX(), anchor.minY()}));
            gtk_window_resize(GTK_WINDOW(window), int(frame.width), int(frame.height));
            gtk_window_move(GTK_WINDOW(window), int(frame.x), int(flipBase() - frame.y - frame.height));
            gtk_window_present(GTK_WINDOW(window));
        }
    } else if (action == MenuAction::toggleLoginItem) {
        const auto& port = services_.bridge.loginItem;
        bool on = !(port ? port->enabled() : LoginItem::enabled());
        nlohmann::json reply = port ? port->change(on) : LoginItem::change(on);
        reply["type"] = "loginItem";
        if (bridge_) bridge_->send(reply);
    } else if (action == MenuAction::checkForUpdates) {
        if (updates_ && updates_->controller()) updates_->controller()->checkForUpdates();
    } else if (action == MenuAction::showAbout) {
        showAbout();
    } else if (action == MenuAction::quit) {
        requestQuit();
        return;
    } else if (!libraryMenuAction(action) && !filesMenuAction(action) && !radarMenuAction(action) &&
               !captionsMenuAction(action)) {
        log("shell: no menu action " + action);
    }
    refreshMenu();
}

void AppDelegate::showMenu() {
    // The host opens the menu itself; what can be done here is to have it current.
    refreshMenu();
}

void AppDelegate::showAbout() {
    if (!tray_) return;
    if (tray_->about) {
        gtk_window_present(GTK_WINDOW(tray_->about));
        return;
    }
    // Intro and links, small, dimmed and centred.
    std::string markup;
    for (const auto& piece : aboutText(services_.russian, services_.pageFolder.parent_path())) {
        gchar* text = g_markup_escape_text(piece.text.c_str(), -1);
        if (piece.address) {
            gchar* address = g_markup_escape_text(piece.address->c_str(), -1);
            markup += std::string("<a href=\"") + address + "\">" + text + "</a>";
            g_free(address);
        } else {
            markup += text;
        }
        g_free(text);
    }
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), "Murmelo");
    const auto& info = services_.bridge.info;
    if (info.is_object()) {
        auto version = info.find("CFBundleShortVersionString");
        if (version != info.end() && version->is_string())
            gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version->get<std::string>().c_str());
    }
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "app.murmelo.Murmelo"))
        gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), "app.murmelo.Murmelo");
    else if (GdkPixbuf* glyph = glyphPixbuf()) // not installed: the glyph stands in
        gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), glyph), g_object_unref(glyph);
    // The credits stand where the comments go: the comments' own label takes the text with its links.
    const std::string placeholder = "murmelo-credits";
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), placeholder.c_str());
    struct Search {
        const std::string& text;
        GtkWidget* found = nullptr;
        static void visit(GtkWidget* widget, gpointer data) {
            auto* search = static_cast<Search*>(data);
            if (search->found) return;
            if (GTK_IS_LABEL(widget) && search->text == gtk_label_get_text(GTK_LABEL(widget))) search->found = widget;
            else if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), &Search::visit, data);
        }
    } search{placeholder};
    Search::visit(dialog, &search);
    GtkWidget* credits = search.found;
    if (!credits) {
        gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), nullptr);
        credits = gtk_label_new(nullptr);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), credits, FALSE, FALSE, 0);
        gtk_widget_show(credits);
    }
    gtk_label_set_markup(GTK_LABEL(credits), ("<span size=\"11pt\">" + markup + "</span>").c_str());
    gtk_label_set_justify(GTK_LABEL(credits), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(credits), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(credits), 64);
    gtk_style_context_add_class(gtk_widget_get_style_context(credits), GTK_STYLE_CLASS_DIM_LABEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    connect(dialog, "response", +[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }, nullptr);
    connect(dialog, "destroy", +[](GtkWidget*, gpointer tray) { static_cast<Tray*>(tray)->about = nullptr; }, tray_.get());
    tray_->about = dialog;
    gtk_window_present(GTK_WINDOW(dialog));
    log("shell: about shown");
}

} // namespace murmelo::shell

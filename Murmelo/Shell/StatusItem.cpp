// The status item: a StatusNotifierItem (Ayatana AppIndicator) with its icon, label and menu.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Shell/GSignal.h"
#include "Murmelo/Shell/MenuBarIcon.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace murmelo::shell {

namespace {

// The idle glyph as the tray's icon file; empty when it cannot be written.
std::string writeTrayIcon(std::filesystem::path& folder) {
    folder = std::filesystem::path(g_get_user_cache_dir()) / "Murmelo" / "tray";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {};
    MenuBarImage image = MenuBarIcon::image(GlyphFrame::idleFrame(), std::nullopt);
    if (image.bitmaps.empty()) return {};
    auto file = folder / "murmelo-idle.png";
    if (cairo_surface_write_to_png(image.bitmaps.back().surface.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) return {};
    return "murmelo-idle";
}

} // namespace

struct AppDelegate::Tray {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::string icon;
    ~Tray() {
        if (indicator) g_object_unref(indicator);
        if (menu) g_object_unref(menu);
    }
};

void AppDelegate::makeTray() {
    tray_ = std::make_shared<Tray>();
    std::filesystem::path folder;
    tray_->icon = writeTrayIcon(folder);
    tray_->indicator = app_indicator_new_with_path(services_.trayId.c_str(), tray_->icon.empty() ? "audio-input-microphone" : tray_->icon.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    app_indicator_set_title(tray_->indicator, "Murmelo");

    tray_->menu = gtk_menu_new();
    g_object_ref_sink(tray_->menu);
    GtkWidget* open = gtk_menu_item_new_with_label(openItemTitle(services_.russian).c_str());
    connect(open, "activate", +[](GtkMenuItem*, gpointer self) {
        auto* delegate = static_cast<AppDelegate*>(self);
        delegate->notePointer();
        if (delegate->pinned()) {
            gtk_window_present(GTK_WINDOW(delegate->pinnedWindow()));
        } else if (delegate->panelShown()) {
            delegate->closePanel();
        } else {
            delegate->show();
        }
    }, this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_->menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_->menu), gtk_separator_menu_item_new());
    GtkWidget* quit = gtk_menu_item_new_with_label(quitItemTitle(services_.russian).c_str());
    connect(quit, "activate", +[](GtkMenuItem*, gpointer self) {
        auto* delegate = static_cast<AppDelegate*>(self);
        std::weak_ptr<bool> alive = delegate->alive_;
        // Out of the menu's signal before the modal confirmation runs.
        delegate->services_.bridge.main->post([delegate, alive] {
            if (!alive.expired()) delegate->requestQuit();
        });
    }, this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_->menu), quit);
    gtk_widget_show_all(tray_->menu);
    app_indicator_set_menu(tray_->indicator, GTK_MENU(tray_->menu));
    app_indicator_set_secondary_activate_target(tray_->indicator, open);
    connect(tray_->indicator, "connection-changed", +[](AppIndicator*, gboolean connected, gpointer self) {
        static_cast<AppDelegate*>(self)->log(connected ? "shell: tray item registered" : "shell: no tray host");
    }, this);
    app_indicator_set_status(tray_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

void AppDelegate::updateIcon() {
    if (!tray_ || !tray_->indicator) return;
    const bool fileRunning = !live_ && filesRunning();
    showGlyph(live_ || fileRunning);
    std::string label = statusLabel(live_, fileRunning, services_.russian);
    if (!tray_->icon.empty()) app_indicator_set_icon_full(tray_->indicator, tray_->icon.c_str(), label.c_str());
    app_indicator_set_title(tray_->indicator, label.c_str());
}

void AppDelegate::showMenu() {}

void AppDelegate::showAbout() {}

} // namespace murmelo::shell

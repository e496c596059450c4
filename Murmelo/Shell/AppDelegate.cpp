/*
 * Runs the desktop shell: a tray item, a panel placed near it, and a floating window for the
 * pinned state, with one page widget that is moved between the two windows. launch() makes the
 * bridge first, then the tray and panel, then the callbacks, termination steps and installers, and
 * only after these may it pin or show. pin() and unpin() mirror each other and report the change
 * to the page through the bridge. requestQuit() may ask before it goes on to terminate(), which
 * acts once. Positions are computed with y upwards and flipped around flipBase() for GDK.
 */
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Cloud/Stats.h"
#include "Murmelo/Library/Transcripts.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shell/GSignal.h"
#include "Murmelo/Shell/LoginItem.h"
#include "Murmelo/Shell/StatusHint.h"
#include "Platform/Defaults/UserDefaults.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <system_error>

namespace murmelo::shell {

namespace {

// The alert on screen, so that a termination from outside (a logout) can end it.
GtkWidget* openAlert = nullptr;

// Blocks in a nested main loop until the alert is answered, while timers, posted work and signals
// go on running. The result is the index of the button in alert.buttons; closing the dialog gives
// a negative GTK response, returned as -1.
int gtkAlert(const Alert& alert) {
    // The texts go in as "%s" arguments because GTK takes a printf format here: a percent sign in
    // a message must stay plain text.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               alert.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informative.c_str());
    for (size_t i = 0; i < alert.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
    // Response 0 is the first button, so Enter picks it. requestQuit() reads the same 0 as the
    // consent to quit.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_title(GTK_WINDOW(dialog), "Murmelo");
    // Set only while the dialog runs, so that terminate() never answers a destroyed widget.
    openAlert = dialog;
    int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    openAlert = nullptr;
    gtk_widget_destroy(dialog);
    return answer >= 0 ? answer : -1;
}

} // namespace

// The floating window the page moves into while pinned.
class PinnedPanel {
public:
    // The frame is in GDK's coordinates (top left corner, y downwards), both the default one
    // passed in and the one read back from the defaults. A saved frame that parses wins; without
    // defaults, or with text that does not parse, the default frame is used.
    PinnedPanel(platform::defaults::UserDefaults* defaults, ScreenRect defaultFrameGdk) : defaults_(defaults) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Takes a reference of our own, released in the destructor after gtk_widget_destroy, so
        // window_ stays a valid pointer until then.
        g_object_ref_sink(window_);
        gtk_window_set_title(GTK_WINDOW(window_), "Murmelo");
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_stick(GTK_WINDOW(window_));
        gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
        // Typing keeps going to the front application until the page asks for the keyboard.
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(PinnedPanelRules::minWidth);
        hints.min_height = static_cast<int>(PinnedPanelRules::minHeight);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);

        std::optional<ScreenRect> saved;
        if (defaults_)
            if (auto text = defaults_->string(PinnedPanelRules::frameKey)) saved = PinnedPanelRules::parseFrame(*text);
        ScreenRect frame = saved.value_or(defaultFrameGdk);
        gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(frame.width), static_cast<int>(frame.height));
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(frame.x), static_cast<int>(frame.y));

        connect(window_, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            auto* panel = static_cast<PinnedPanel*>(self);
            if (panel->onClose) panel->onClose();
            // TRUE keeps GTK from destroying the window itself: the owner decides through onClose,
            // and the page is still inside.
            return TRUE;
        }, this);
        connect(window_, "configure-event", +[](GtkWidget* w, GdkEventConfigure*, gpointer self) -> gboolean {
            static_cast<PinnedPanel*>(self)->noteFrame(w);
            return FALSE;
        }, this);
    }

    // The order matters: the pending frame is written while the object is whole, and the drag
    // handler is taken off the view before the window is destroyed, since a view still inside goes
    // down with it. The signals are cut before the destroy so that none reaches a half-destroyed
    // panel.
    ~PinnedPanel() {
        saveFrame();
        stopDragging();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    GtkWidget* window() const { return window_; }
    std::function<void()> onClose;

    void show(GtkWidget* content) {
        gtk_container_add(GTK_CONTAINER(window_), content);
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }

    // Gives the page back without destroying it. The container drops its reference on removal, so
    // the caller must rely on another one to keep the page alive until it has a new parent.
    void take(GtkWidget* content) {
        saveFrame();
        gtk_widget_hide(window_);
        if (gtk_widget_get_parent(content) == window_) gtk_container_remove(GTK_CONTAINER(window_), content);
    }

    void setKeyable(bool on) { gtk_window_set_accept_focus(GTK_WINDOW(window_), on); }

    // A single left press on a drag region of the page moves the panel (the window manager's move,
    // or GTK's own without one); every other press reaches the page.
    void startDragging(GtkWidget* view, std::function<bool(double x, double y)> isDragPoint) {
        // Drops an earlier handler first, so a second call replaces the view and the test instead
        // of leaving two handlers connected. An empty test leaves dragging off.
        stopDragging();
        if (!isDragPoint) return;
        dragView_ = view;
        isDragPoint_ = std::move(isDragPoint);
        dragHandler_ = g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* event, gpointer self) -> gboolean {
            return static_cast<PinnedPanel*>(self)->drags(w, event);
        }), this);
    }

    // Can be called repeatedly: the view and the handler id are cleared together. It must run
    // while the view still exists, because the id is only valid on that object.
    void stopDragging() {
        if (dragView_ && dragHandler_) g_signal_handler_disconnect(dragView_, dragHandler_);
        dragView_ = nullptr;
        dragHandler_ = 0;
        isDragPoint_ = nullptr;
    }

private:
    bool drags(GtkWidget* view, GdkEventButton* event) {
        // The second press of a double click also arrives as GDK_BUTTON_PRESS, but the extra
        // GDK_2BUTTON_PRESS event that follows it is left to the page.
        if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !isDragPoint_) return false;
        // The point from the view's top left, as the page measures it.
        GdkWindow* own = gtk_widget_get_window(view);
        if (!own) return false;
        int ox = 0, oy = 0;
        gdk_window_get_origin(own, &ox, &oy);
        // A widget without a GDK window of its own reports its parent's, so its offset inside that
        // window is added. With a window origin of (1000, 40), an allocation at (0, 10) and a
        // press at (1120, 70), the page is asked about (120, 20).
        if (!gtk_widget_get_has_window(view)) {
            GtkAllocation a;
            gtk_widget_get_allocation(view, &a);
            ox += a.x;
            oy += a.y;
        }
        if (!isDragPoint_(event->x_root - ox, event->y_root - oy)) return false;
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, int(event->x_root), int(event->y_root), event->time);
        // True stops the event here, so the page does not also see the press that started the
        // move.
        return true;
    }

    // A move or resize reports every step: the frame is written once it rests (each write of the
    // defaults syncs a file), and at once when the panel goes.
    void noteFrame(GtkWidget* w) {
        // Without defaults nothing becomes pending, which is why saveFrame() can use defaults_
        // unchecked. Events from a hidden window are ignored, so they don't replace the last frame
        // the user saw.
        if (!defaults_ || !gtk_widget_get_visible(w)) return;
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(w), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w), &width, &height);
        pendingFrame_ = PinnedPanelRules::frameText({double(x), double(y), double(width), double(height)});
        // Each event restarts the wait: steps at 0, 100 and 200 ms lead to a single write at about
        // 500 ms, holding the last frame.
        if (frameTimer_) g_source_remove(frameTimer_);
        frameTimer_ = g_timeout_add(frameRestMs, +[](gpointer self) -> gboolean {
            auto* panel = static_cast<PinnedPanel*>(self);
            // Cleared before saveFrame(), which would otherwise remove the very source that is
            // running; returning G_SOURCE_REMOVE ends it.
            panel->frameTimer_ = 0;
            panel->saveFrame();
            return G_SOURCE_REMOVE;
        }, this);
    }

    // Writes the pending frame now and cancels the timer. With nothing pending it does nothing, so
    // take() followed by the destructor writes once. A frame equal to the stored text is not
    // written again.
    void saveFrame() {
        if (frameTimer_) g_source_remove(frameTimer_);
        frameTimer_ = 0;
        if (!pendingFrame_) return;
        std::string text = std::move(*pendingFrame_);
        pendingFrame_.reset();
        if (defaults_->string(PinnedPanelRules::frameKey) != text) defaults_->set(PinnedPanelRules::frameKey, text);
    }

    static constexpr guint frameRestMs = 300;
    std::optional<std::string> pendingFrame_;
    guint frameTimer_ = 0;

    platform::defaults::UserDefaults* defaults_;
    GtkWidget* window_ = nullptr;
    GtkWidget* dragView_ = nullptr;
    gulong dragHandler_ = 0;
    std::function<bool(double x, double y)> isDragPoint_;
};

AppDelegate::AppDelegate(AppServices services) : services_(std::move(services)) {
    // A replaceable function: requestQuit() goes through runAlert and relies only on its result, 0
    // for going ahead and anything else for staying.
    runAlert = gtkAlert;
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    // The anchor function captures this without checking alive_, so it has to be removed before
    // the members it reads are gone.
    StatusHint::setAnchor(nullptr);
    StatusHint::hide();
    pinned_.reset();
    if (panel_) {
        // Hiding and destroying a window can emit focus events; with the handlers cut first, none
        // of them calls back into this object.
        g_signal_handlers_disconnect_by_data(panel_, this);
        gtk_widget_destroy(panel_);
    }
    if (bridge_) bridge_->detach(Bridge::ViewRole::main);
}

void AppDelegate::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

void AppDelegate::launch() {
    bridge_ = Bridge::make(services_.bridge);
    if (services_.installCommands) services_.installCommands(bridge_);
    auto* defaults = services_.bridge.defaults;
    // Missing defaults or a missing key both count as a first launch. The value is read once here,
    // because the key may be set further down and the later decision needs the old one.
    bool launchedBefore = defaults && defaults->boolean("launchedBefore").value_or(false);
    if (services_.stats) {
        if (!launchedBefore && services_.stats->enabled() && defaults) defaults->set("statsFirstLaunchPending", true);
        services_.stats->pingIfNeeded();
    }
    makeTray();
    updateIcon();
    // The hint bubble hangs below the status item from now on.
    StatusHint::setAnchor([this]() -> std::optional<StatusHint::Anchor> {
        ScreenRect item = statusAnchor();
        return StatusHint::Anchor{item, visibleFrame({item.midX(), item.minY()}), flipBase()};
    });
    makePanel();

    updates_ = std::make_unique<Updates>(services_.bridge.info, services_.updater, [this](const std::string& line) { log(line); });
    // The bridge is shared and can outlive the delegate. Its callbacks hold a weak pointer to
    // alive_, which expires with the delegate, and test it before they touch this.
    std::weak_ptr<bool> alive = alive_;
    updates_->onAvailable = [this, alive](const std::optional<std::string>& version) {
        if (alive.expired()) return;
        // The page gets a JSON null for the version when no update is available, rather than no
        // message.
        bridge_->send({{"type", "update"}, {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)}});
    };

    bridge_->onLiveChanged = [this, alive](bool live) {
        if (alive.expired()) return;
        live_ = live;
        updateIcon();
    };
    bridge_->isPinned = [this, alive] { return !alive.expired() && pinned(); };
    bridge_->onPin = [this, alive](bool on) {
        if (alive.expired()) return;
        if (on)
            pin();
        else
            unpin(true);
    };
    bridge_->onSetPopoverShown = [this, alive](bool shown) {
        if (alive.expired()) return;
        if (shown)
            show();
        else
            closePanel();
    };
    bridge_->onQuit = [this, alive] {
        if (!alive.expired()) requestQuit();
    };
    bridge_->updatesEnabled = [this, alive] { return !alive.expired() && updates_ && updates_->controller(); };
    bridge_->updateAvailable = [this, alive]() -> std::optional<std::string> {
        if (alive.expired() || !updates_) return std::nullopt;
        return updates_->available();
    };

    // Termination, in this order: the delegate's part, then the library's, then what the installers
    // add (the file queue's).
    termination_.add("delegate", [this] {
        captionsTerminate();
        translateTerminate();
        if (services_.session) services_.session->stop();
        if (services_.bridge.defaults) services_.bridge.defaults->set("whisperModelLoading", false);
    });
    if (services_.library) {
        termination_.add("library", [this] {
            if (services_.session) {
                // The session is stopped again because this step does not depend on the delegate's
                // step having done it. The empty block is passed through the session's queue with
                // sync before endLiveNow() closes the live record.
                services_.session->stop();
                services_.session->queue()->sync([] {});
            }
            services_.library->endLiveNow();
        });
    }

    installGlyph();
    installLibrary();
    installFiles();
    installAutomation();
    installRadar();
    installCaptions();
    installTranslate();
    installNotes();

    // Comes after makePanel(), since pin() needs the page, and after the installers, since pin()
    // also calls the radar and automation parts.
    if (defaults && defaults->boolean("pinned").value_or(false)) pin();
    deliverWaitingLinks();

    if (opensPanelAtLaunch(launchedBefore, services_.args)) {
        if (defaults) defaults->set("launchedBefore", true);
        // The panel opens after a delay, so the state is tested again when the work runs: by then
        // the delegate may be gone or the page pinned.
        services_.bridge.main->postAfter(std::chrono::milliseconds(firstLaunchDelayMs), [this, alive] {
            if (!alive.expired() && !pinned()) show();
        });
    }
    log("shell: launched");
}

void AppDelegate::makePanel() {
    platform::web::WebViewOptions options;
    options.pageFolder = services_.pageFolder;
    if (services_.bridge.defaults) options.inspectable = platform::web::WebView::inspectableFrom(*services_.bridge.defaults);
    if (services_.fileRuntime) options.onFileDrop = [this](const std::vector<std::filesystem::path>& files) { pageFilesDropped(files); };
    page_ = WebViewBridge::make(bridge_, options);
    bridge_->attach(page_, Bridge::ViewRole::main);

    panel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(panel_), "Murmelo");
    gtk_window_set_decorated(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(panel_), GDK_WINDOW_TYPE_HINT_DIALOG);
    // A window that can't be resized takes its content's size request, so the request on the page
    // widget below is what really sets the panel's size. unpin() has to restore it for the same
    // reason.
    gtk_window_set_resizable(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(panel_), panelWidth, panelHeight);
    gtk_widget_set_size_request(page_->view().widget(), panelWidth, panelHeight);
    gtk_container_add(GTK_CONTAINER(panel_), page_->view().widget());
    // The page starts loading now, before the panel first opens.
    gtk_widget_show(page_->view().widget());

    connect(panel_, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<AppDelegate*>(self)->closePanel();
        return TRUE;
    }, this);
    connect(panel_, "focus-in-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<AppDelegate*>(self)->panelFocused_ = true;
        return FALSE;
    }, this);
    // Transient: a click elsewhere takes the focus, and the panel goes.
    connect(panel_, "focus-out-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        auto* delegate = static_cast<AppDelegate*>(self);
        // A panel that has not had the focus since it was last closed has none to lose, so a stray
        // focus-out does not close it.
        if (!delegate->panelFocused_ || delegate->pinned()) return FALSE;
        // A global hot key's grab takes the focus for the length of the key press and gives it back:
        // only a focus still elsewhere a moment later closes the panel.
        std::weak_ptr<bool> alive = delegate->alive_;
        delegate->services_.bridge.main->postAfter(std::chrono::milliseconds(focusGraceMs), [delegate, alive] {
            if (alive.expired() || delegate->pinned() || !delegate->panel_) return;
            if (!gtk_window_is_active(GTK_WINDOW(delegate->panel_))) delegate->closePanel();
        });
        return FALSE;
    }, this);
    connect(panel_, "key-press-event", +[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        return static_cast<AppDelegate*>(self)->quitKey(event);
    }, this);
}

// Shared by the panel and the pinned window; the argument must be a GdkEventKey. Returning true
// swallows the key, false lets the page have it.
bool AppDelegate::quitKey(void* raw) {
    auto* event = static_cast<GdkEventKey*>(raw);
    // Caps Lock counts as a modifier here, NumLock does not.
    const auto mods = event->state & (gtk_accelerator_get_default_mod_mask() | GDK_LOCK_MASK);
    // Characters ignoring modifiers: the key's symbol at this layout's level 0.
    guint keyval = event->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    guint plain = 0;
    // With no modifiers in the state the keymap gives the symbol of the unshifted key, so the
    // letter does not depend on Ctrl or Shift. If the translation fails, the event's own symbol is
    // kept.
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), event->group, &plain, nullptr,
                                            nullptr, nullptr))
        keyval = plain;
    char32_t character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    // The modifiers must be exactly Ctrl: Ctrl+Shift or Ctrl with Caps Lock on does not match,
    // while Ctrl with NumLock does.
    if (!quitsOnKey(mods == GDK_CONTROL_MASK, character, event->hardware_keycode)) return false;
    std::weak_ptr<bool> alive = alive_;
    // Posted rather than called, because requestQuit() may run a modal alert and end the program,
    // neither of which belongs inside the window's key signal.
    services_.bridge.main->post([this, alive] {
        if (!alive.expired()) requestQuit();
    });
    return true;
}

void AppDelegate::notePointer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    trayPoint_ = ScreenPoint{double(x), flipBase() - y};
}

// The primary monitor's lower edge in GDK's coordinates. Subtracting from it turns y either way:
// with a monitor at y 0 and 1080 high, GDK's y 30 becomes 1050, and 1050 becomes 30 again. Without
// any monitor it is 0.
double AppDelegate::flipBase() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return 0;
    GdkRectangle r;
    gdk_monitor_get_geometry(primary, &r);
    return r.y + r.height;
}

std::optional<ScreenRect> AppDelegate::visibleFrame(const ScreenPoint& point) const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    double base = flipBase();
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, int(point.x), int(base - point.y));
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    // The lower left corner is wanted, hence the height is subtracted too: base 1080 and a work
    // area at y 32, 1048 high, give y 0.
    return ScreenRect{double(r.x), base - r.y - r.height, double(r.width), double(r.height)};
}

ScreenRect AppDelegate::statusAnchor() const {
    // A small square centred on the noted point, so its middle is the point itself.
    if (trayPoint_) return {trayPoint_->x - 1, trayPoint_->y - 1, 2, 2};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return {1416, 876, 24, 24};
    GdkRectangle r;
    gdk_monitor_get_workarea(primary, &r);
    double base = flipBase();
    // With no point noted, the anchor sits at the right end, its lower edge on the work area's top
    // edge: base 1080 and a work area from y 32 give y 1048.
    return {double(r.x + r.width - 24), base - r.y, 24, 24};
}

void AppDelegate::show() {
    if (!panel_ || pinned()) return;
    ScreenRect anchor = statusAnchor();
    ScreenPoint at = StatusHintRules::origin({panelWidth, panelHeight}, anchor,
                                             visibleFrame({anchor.midX(), anchor.minY()}));
    // A compositor that places windows itself ignores this.
    gtk_window_move(GTK_WINDOW(panel_), int(at.x), int(flipBase() - at.y - panelHeight));
    gtk_widget_show_all(panel_);
    gtk_window_present(GTK_WINDOW(panel_));
    bridge_->send({{"type", "shown"}});
    bridge_->send({{"type", "loginItem"}, {"enabled", LoginItem::enabled()}});
    bridge_->refreshPalette();
    if (services_.stats) services_.stats->pingIfNeeded();
    radarPopoverShown();
    automationPanelChanged();
    log("shell: panel shown");
}

void AppDelegate::closePanel() {
    // A hidden panel returns early, so the page gets "hidden" only for a panel that was visible.
    if (!panel_ || !gtk_widget_get_visible(panel_)) return;
    panelFocused_ = false;
    gtk_widget_hide(panel_);
    bridge_->send({{"type", "hidden"}});
    radarPopoverClosed();
    automationPanelChanged();
    log("shell: panel hidden");
}

bool AppDelegate::panelShown() const { return panel_ && gtk_widget_get_visible(panel_); }

GtkWidget* AppDelegate::pinnedWindow() const { return pinned_ ? pinned_->window() : nullptr; }

GtkWidget* AppDelegate::pageWidget() const { return page_ ? page_->view().widget() : nullptr; }

void AppDelegate::pin() {
    // Already pinned: only raise the window, so the page is not moved and no message is sent
    // twice.
    if (pinned_) {
        gtk_window_present(GTK_WINDOW(pinned_->window()));
        return;
    }
    GtkWidget* page = pageWidget();
    if (!page) return;
    // Closed while the page is still inside, so the page hears "hidden" before "window". A widget
    // can have only one parent, so it must leave the panel before show() adds it to the new
    // window.
    closePanel();
    if (gtk_widget_get_parent(page) == panel_) gtk_container_remove(GTK_CONTAINER(panel_), page);

    ScreenPoint pointer{0, 0};
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            int x = 0, y = 0;
            if (GdkDevice* device = gdk_seat_get_pointer(seat)) gdk_device_get_position(device, nullptr, &x, &y);
            pointer = {double(x), flipBase() - y};
        }
    }
    // The default place is on the monitor under the pointer, in y-up points, and is flipped to
    // GDK's corner for the panel. It only matters when no frame was saved.
    ScreenRect frame = PinnedPanelRules::topRight(visibleFrame(pointer));
    ScreenRect gdkFrame{frame.x, flipBase() - frame.y - frame.height, frame.width, frame.height};
    pinned_ = std::make_unique<PinnedPanel>(services_.bridge.defaults, gdkFrame);
    std::weak_ptr<bool> alive = alive_;
    pinned_->onClose = [this, alive] {
        if (alive.expired()) return;
        // Out of the window's signal: unpinning destroys the window.
        services_.bridge.main->post([this, alive] {
            if (!alive.expired()) unpin(false);
        });
    };
    // Lifts the fixed size the panel needs; otherwise the page would keep the pinned window from
    // shrinking below it.
    gtk_widget_set_size_request(page, -1, -1);
    connect(pinned_->window(), "key-press-event", +[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        return static_cast<AppDelegate*>(self)->quitKey(event);
    }, this);
    pinned_->show(page);
    pinned_->startDragging(page, services_.isDragPoint);
    if (services_.bridge.defaults) services_.bridge.defaults->set("pinned", true);
    bridge_->send({{"type", "window"}, {"pinned", true}});
    radarPinned();
    automationPanelChanged();
    log("shell: pinned");
}

void AppDelegate::unpin(bool openPanel) {
    if (!pinned_) return;
    // pinned_ is empty from here on, so what runs below already sees the unpinned state, and a
    // show() at the end is not turned away.
    auto panel = std::move(pinned_);
    // A close arriving now must not queue another unpin.
    panel->onClose = nullptr;
    panel->stopDragging();
    panel->setKeyable(false);
    GtkWidget* page = pageWidget();
    // The page has to be out before the reset, which destroys the window with everything still in
    // it.
    panel->take(page);
    panel.reset();
    gtk_widget_set_size_request(page, panelWidth, panelHeight);
    gtk_container_add(GTK_CONTAINER(panel_), page);
    gtk_window_resize(GTK_WINDOW(panel_), panelWidth, panelHeight);
    if (services_.bridge.defaults) services_.bridge.defaults->set("pinned", false);
    bridge_->send({{"type", "window"}, {"pinned", false}});
    log("shell: unpinned");
    automationPanelChanged();
    // The close button of the pinned window comes here with false: the page stays loaded in the
    // hidden panel, and the radar is told that its view is gone.
    if (openPanel)
        show();
    else
        radarPopoverClosed();
}

void AppDelegate::bringForward() {
    if (pinned_)
        gtk_window_present(GTK_WINDOW(pinned_->window()));
    else
        show();
}

void AppDelegate::togglePanel() {
    // A pinned page is never hidden by the toggle, only brought to the front.
    if (!pinned_ && panelShown())
        closePanel();
    else
        bringForward();
}

void AppDelegate::reopen() {
    if (tray_) bringForward();
}

void AppDelegate::open(const std::vector<std::string>& uris) {
    // Files are tried first, links get what is left, and whatever neither takes is logged.
    for (const auto& uri : openLinks(openFiles(uris))) log("shell: nothing takes " + uri);
}

// True means the program is ending or has ended, false that the user chose to stay. Only one
// question is asked: a live session takes precedence over the files' alert.
bool AppDelegate::requestQuit() {
    if (termination_.ran()) return true;
    std::optional<Alert> alert;
    if (live_) {
        alert = liveQuitAlert(services_.russian, libraryQuitText ? libraryQuitText() : std::nullopt);
    } else if (filesQuitAlert) {
        alert = filesQuitAlert();
    }
    if (alert) {
        log("shell: asking before quitting");
        if (runAlert(*alert) != 0) {
            // terminate() can run from the alert's nested loop. It answers the dialog with a
            // delete response, runAlert gives -1, and this test keeps that from being taken for a
            // cancelled quit.
            if (termination_.ran()) return true; // ended from outside while it asked
            log("shell: quit cancelled");
            return false;
        }
    }
    terminate();
    return true;
}

void AppDelegate::terminate() {
    // Both requestQuit() and an outside end may come here; the steps run once, in the order they
    // were added.
    if (termination_.ran()) return;
    log("shell: terminating");
    termination_.run([this](const std::string& line) { log(line); });
    log("shell: terminated");
    // A confirmation still on screen would keep its own loop running past the end of the program's.
    if (openAlert) gtk_dialog_response(GTK_DIALOG(openAlert), GTK_RESPONSE_DELETE_EVENT);
    // Last, so that the termination steps have finished before the main loop is told to end.
    if (services_.endRunLoop) services_.endRunLoop();
}

} // namespace murmelo::shell

/*
 * Hosts a WebKitGTK view and connects its signals to classes that make the decisions: PageServer
 * for files, decideLink for navigation, HoverThrottle for the pointer and FileDrag for drags.
 * Signal handlers get the Impl as user data, while the scheme handler is shared between views and
 * finds the Impl through data attached to the widget. Scripts sent with evaluateScript wait until
 * the document's start script posts mrmReady. Messages from the page go to the caller's handler
 * together with a Reply. The destructor cuts these connections before the Impl goes away.
 */
#include "Platform/Web/WebView.h"

#include "Platform/Web/FileDrag.h"
#include "Platform/Web/HoverThrottle.h"
#include "Platform/Web/LinkPolicy.h"
#include "Platform/Web/PageScripts.h"
#include "Platform/Web/PageServer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <stdexcept>

namespace platform::web {

namespace {

// Set in the constructor and cleared in the destructor, so a request that comes later finds no
// Impl.
constexpr const char* implKey = "murmelo-web-view";
// The constructor spells these two names out again in its signal details, and readyName in the
// start script too; they must change together.
constexpr const char* handlerName = "mrm";
constexpr const char* readyName = "mrmReady";
constexpr const char* uriListTarget = "text/uri-list";

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T> using GRef = std::unique_ptr<T, GObjectUnref>;

// A held script-message reply and its script context; the reply is a boxed type.
struct HeldReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Takes references of its own, because a handler may answer long after the signal has
    // returned.
    HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~HeldReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    void send(const std::optional<nlohmann::json>& value, const std::optional<std::string>& error) {
        if (error) {
            webkit_script_message_reply_return_error_message(reply, error->c_str());
            return;
        }
        const std::string text = value ? platform::foundation::dumpJson(*value) : "null";
        // NULL for text that is no JSON; the page then gets an error rather than undefined.
        JSCValue* result = jsc_value_new_from_json(context, text.c_str());
        // The failed parse leaves an exception in the page's context, which is cleared before
        // answering.
        if (!result) {
            jsc_context_clear_exception(context);
            webkit_script_message_reply_return_error_message(reply, "bad reply");
            return;
        }
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    }
};

// The caller keeps ownership of the error, so it is freed here after the request is finished.
void finishWithError(WebKitURISchemeRequest* request, GIOErrorEnum code) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, code == G_IO_ERROR_NOT_FOUND ? "not found" : "bad address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Declared early because sharedContext registers it, while its body needs the complete Impl.
void serveRequest(WebKitURISchemeRequest* request, gpointer);

// The static initialiser registers the scheme once per process, however many views are made. This
// is WebKit's default context, so a setting made on it reaches each view that uses it.
WebKitWebContext* sharedContext() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* ctx = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(ctx, "mrm-app", serveRequest, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
        // A custom scheme is by default neither a secure origin nor open to CORS requests.
        webkit_security_manager_register_uri_scheme_as_secure(security, "mrm-app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "mrm-app");
        return ctx;
    }();
    return context;
}

} // namespace

// Signal handlers and the widget's data hold the plain address of this object, so it must not move
// while they are connected. The owner's address is kept too, for the message callback.
struct WebView::Impl {
    WebView* owner;
    WebViewOptions options;
    PageServer server;
    GRef<WebKitUserContentManager> content;
    GtkWidget* view = nullptr; // a reference of our own
    std::vector<gulong> viewSignals;
    std::vector<gulong> contentSignals;
    // Lets unregisterMessageHandler run twice, once from a caller and once from the destructor.
    bool handlerRegistered = false;
    // Scripts wait here while no document with the start script is there to take them.
    bool pageReady = false;
    std::deque<std::string> pending;
    HoverThrottle hover;
    FileDrag drag;

    // The server reads `options`, not `opts`, which has been moved from by then. This depends on
    // `options` being declared before `server`.
    Impl(WebView* o, WebViewOptions opts) : owner(o), options(std::move(opts)), server(options.pageFolder) {}

    // The null world name selects the page's own script world, where `__mrmEmit` and `__mrmHover`
    // live. No callback is given, so the result and any script error are dropped.
    void run(const std::string& script) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, "mrm-native://script", nullptr, nullptr, nullptr);
    }

    bool windowFocused() const {
        // For a widget outside a window this gives a widget that is no window, which then counts
        // as unfocused.
        GtkWidget* top = gtk_widget_get_toplevel(view);
        return GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top));
    }

    void open(const std::string& address) {
        // A callback replaces the desktop's default application entirely; without one, a failed
        // launch is dropped silently.
        if (options.openOutside) {
            options.openOutside(address);
            return;
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) g_clear_error(&error);
    }
};

namespace {

WebView::Impl* implOf(gpointer view) {
    return view ? static_cast<WebView::Impl*>(g_object_get_data(G_OBJECT(view), implKey)) : nullptr;
}

// Each path finishes the request, with a response or an error, as a load would otherwise stay
// pending. Exceptions end here because they must not pass through WebKit's C code.
void serveRequest(WebKitURISchemeRequest* request, gpointer) {
    try {
        WebView::Impl* impl = implOf(webkit_uri_scheme_request_get_web_view(request));
        if (!impl) {
            finishWithError(request, G_IO_ERROR_NOT_FOUND);
            return;
        }
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto served = impl->server.serve(uri ? uri : "");
        if (auto* error = std::get_if<PageError>(&served)) {
            finishWithError(request,
                            *error == PageError::badAddress ? G_IO_ERROR_INVALID_ARGUMENT : G_IO_ERROR_NOT_FOUND);
            return;
        }
        auto& response = std::get<PageResponse>(served);
        const auto size = static_cast<gint64>(response.body.size());
        // Copies the body, since the stream may be read after `served` is gone. The stream holds
        // its own reference to the bytes, so ours is released at once.
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GRef<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), "OK");
        // The type without its parameters: WebKit takes this as the MIME type; the header keeps the charset.
        const std::string mime = response.contentType.substr(0, response.contentType.find(';'));
        webkit_uri_scheme_response_set_content_type(reply.get(), mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, reply.get());
    } catch (...) {
        finishWithError(request, G_IO_ERROR_NOT_FOUND);
    }
}

// Returning TRUE tells WebKit that the reply is taken care of, now or later through the held
// reference. A value that has no JSON form reaches the handler as null rather than being refused.
gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    JSCContext* context = jsc_value_get_context(value);
    // Shared, because std::function needs a copyable callable and HeldReply cannot be copied.
    auto held = std::make_shared<HeldReply>(reply, context);
    // Our copy answers a handler that throws; a handler that keeps its copy answers later.
    Reply answer([held](std::optional<nlohmann::json> v, std::optional<std::string> e) { held->send(v, e); });
    try {
        nlohmann::json body; // null when the value has no JSON form
        if (char* text = jsc_value_to_json(value, 0)) {
            body = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
            if (body.is_discarded()) body = nullptr;
        }
        // The conversion to JSON may have raised an exception in the page's context; it must not
        // linger there.
        jsc_context_clear_exception(context);
        // With no handler set, `answer` is destroyed unanswered and the page gets the "no reply"
        // error. If a handler answers and then throws, its first answer stands.
        if (impl->options.onMessage) impl->options.onMessage(*impl->owner, body, answer);
    } catch (const std::exception& e) {
        answer.error(e.what());
    } catch (...) {
        answer.error("failed");
    }
    return TRUE;
}

// Runs for each new document, since the start script is injected again on every load. Waiting
// scripts go out oldest first, which keeps the order in which they were given.
void onReady(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    impl->pageReady = true;
    while (!impl->pending.empty()) {
        impl->run(impl->pending.front());
        impl->pending.pop_front();
    }
}

// From here until the next mrmReady, evaluateScript queues instead of running.
void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document replaces the one that took events; its start script says when it is there.
    if (event == WEBKIT_LOAD_STARTED) static_cast<WebView::Impl*>(data)->pageReady = false;
}

// Other decision types, such as responses, return FALSE and keep WebKit's default. For navigations
// and new windows the answer is given here: the cancel case and a thrown exception both reach the
// ignore at the end, so a failure refuses the navigation.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* impl = static_cast<WebView::Impl*>(data);
    try {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri ? uri : "";
        switch (decideLink(address)) {
        case LinkDecision::load:
            // The page opens no windows of its own.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        case LinkDecision::openOutside:
            // Ignored first, so the view stays on its page whatever becomes of the launch.
            webkit_policy_decision_ignore(decision);
            impl->open(address);
            return TRUE;
        case LinkDecision::cancel: break;
        }
    } catch (...) {
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    // Hover scripts skip the pending queue and run at once. The guard in the script makes them
    // harmless where the page has no `__mrmHover`.
    if (auto point = impl->hover.moved(event->x, event->y, impl->windowFocused()))
        impl->run(HoverThrottle::script(point));
    // FALSE passes the event on, so WebKit still handles the pointer itself.
    return FALSE;
}

gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // The test below checks the crossing kind first, so a move onto a child window does not call
    // `left` and the last reported position survives.
    auto* impl = static_cast<WebView::Impl*>(data);
    // Moving onto a child window of the view is no leaving.
    if (event->detail != GDK_NOTIFY_INFERIOR && impl->hover.left(impl->windowFocused()))
        impl->run(HoverThrottle::script(std::nullopt));
    return FALSE;
}

bool offersUriList(GdkDragContext* context) {
    // Atoms are interned, so comparing them is enough to compare the names.
    const GdkAtom target = gdk_atom_intern_static_string(uriListTarget);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == target) return true;
    return false;
}

// Handlers run before WebKit's own (the signals run their class handler last); TRUE keeps a drag of
// the view's own from WebKit and so from the page.
gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    // The context's address serves as the drag's id and is not followed by FileDrag.
    const auto id = reinterpret_cast<std::uintptr_t>(context);
    switch (impl->drag.motion(id, offersUriList(context), static_cast<bool>(impl->options.onFileDrop))) {
    case FileDrag::Motion::page: return FALSE;
    case FileDrag::Motion::probe:
        // The data arrives in onDragData. GTK expects a status for each motion answered with TRUE,
        // so "no action" is reported until the probe is decided.
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uriListTarget), time);
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    case FileDrag::Motion::wait: gdk_drag_status(context, static_cast<GdkDragAction>(0), time); return TRUE;
    case FileDrag::Motion::copy: gdk_drag_status(context, GDK_ACTION_COPY, time); return TRUE;
    }
    return FALSE;
}

void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    const auto id = reinterpret_cast<std::uintptr_t>(context);
    // Asked before `left`, which changes the state: a drag being probed would already be forgotten
    // afterwards.
    const bool own = impl->drag.expectsData(id) || impl->drag.isOwn(id);
    impl->drag.left(id);
    // The signal has no return value, so stopping the emission is how WebKit is kept from seeing a
    // leave for a drag whose motions were withheld from it.
    if (own) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    const auto id = reinterpret_cast<std::uintptr_t>(context);
    if (impl->drag.drop(id) == FileDrag::Drop::page) return FALSE;
    // TRUE accepts the drop, which obliges onDragData to call gtk_drag_finish once the data is
    // there.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uriListTarget), time);
    return TRUE;
}

// Receives the data for both requests, the probe during motion and the fetch after a drop; the
// state in FileDrag tells them apart.
void onDragData(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                guint time, gpointer data) {
    auto* impl = static_cast<WebView::Impl*>(data);
    const auto id = reinterpret_cast<std::uintptr_t>(context);
    // Data that WebKit asked for itself passes through untouched.
    if (!impl->drag.expectsData(id)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // Stays empty when the transfer failed, since the length is then not positive. A probe then
    // gives the drag to the page, and a drop counts as failed.
    std::string list;
    if (selection && gtk_selection_data_get_length(selection) > 0)
        list.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                    static_cast<size_t>(gtk_selection_data_get_length(selection)));
    if (impl->drag.isProbing(id)) {
        const bool own = impl->drag.probed(id, list) == FileDrag::Motion::copy;
        // After a probe without files no action is shown; the next motion finds the state `page`
        // and lets WebKit take over.
        gdk_drag_status(context, own ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
        return;
    }
    auto files = impl->drag.dropped(id, list);
    const bool ok = !files.empty() && impl->options.onFileDrop;
    // Finished before the callback runs, so the drag's source need not wait for the files to be
    // handled. The FALSE tells the source not to delete the originals.
    gtk_drag_finish(context, ok, FALSE, time);
    if (ok) {
        try {
            // An exception from the callback is dropped, as it must not pass through GTK's C code.
            impl->options.onFileDrop(files);
        } catch (...) {
        }
    }
}

} // namespace

// Works in a fixed order: the content manager with its script and handlers, the view built on it,
// the signals, and the load last, so the first document already meets all of them.
WebView::WebView(WebViewOptions options) : impl_(std::make_unique<Impl>(this, std::move(options))) {
    // Unlike gtk_init, this returns false without a display instead of ending the process. Nothing
    // has been created yet, so throwing leaves nothing to release.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display for a web view");
    Impl& d = *impl_;
    d.content.reset(webkit_user_content_manager_new());
    // The script's last act tells this side that the document can take events.
    const std::string start = documentStartScript() + "\nwindow.webkit.messageHandlers.mrmReady.postMessage(null);";
    WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(d.content.get(), script);
    webkit_user_script_unref(script);
    // Connected before the handler names are registered, so no message can arrive without a
    // receiver.
    d.contentSignals.push_back(g_signal_connect(d.content.get(), "script-message-with-reply-received::mrm",
                                                G_CALLBACK(onMessage), &d));
    d.contentSignals.push_back(
        g_signal_connect(d.content.get(), "script-message-received::mrmReady", G_CALLBACK(onReady), &d));
    webkit_user_content_manager_register_script_message_handler_with_reply(d.content.get(), handlerName, nullptr);
    webkit_user_content_manager_register_script_message_handler(d.content.get(), readyName);
    d.handlerRegistered = true;

    if (!d.options.languages.empty()) {
        // A null-terminated array of pointers into `options.languages`. The setting belongs to the
        // shared context, so the latest view that names languages sets them for the others too.
        std::vector<const gchar*> languages;
        for (const auto& language : d.options.languages) languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(sharedContext(), languages.data());
    }
    // Context and content manager can be set just at construction, so both are passed as
    // properties here.
    d.view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(), "user-content-manager",
                                     d.content.get(), nullptr));
    // A new widget has a floating reference. Sinking it makes the reference ours, so the view
    // survives being removed from a container.
    g_object_ref_sink(d.view);
    // Must be in place before the load below, or serveRequest would answer the first page with
    // "not found".
    g_object_set_data(G_OBJECT(d.view), implKey, &d);

    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(d.view));
    webkit_settings_set_enable_developer_extras(settings, d.options.inspectable);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, d.options.consoleToStdout);
    if (d.options.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(d.view), &clear);
    }
    // Without these event masks GTK need not deliver the motion and leave events that the hover
    // report uses.
    gtk_widget_add_events(d.view, GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);

    // Keeps each handler's id so that the destructor can disconnect it.
    auto connect = [&](const char* signal, GCallback callback) {
        d.viewSignals.push_back(g_signal_connect(d.view, signal, callback, &d));
    };
    connect("load-changed", G_CALLBACK(onLoadChanged));
    connect("decide-policy", G_CALLBACK(onDecidePolicy));
    connect("motion-notify-event", G_CALLBACK(onMotion));
    connect("leave-notify-event", G_CALLBACK(onLeave));
    connect("drag-motion", G_CALLBACK(onDragMotion));
    connect("drag-leave", G_CALLBACK(onDragLeave));
    connect("drag-drop", G_CALLBACK(onDragDrop));
    connect("drag-data-received", G_CALLBACK(onDragData));

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d.view), pageAddress(d.options.route).c_str());
}

// Another holder may keep the widget alive, while its handlers point at the Impl. They are
// therefore disconnected and the attached data is cleared before the Impl is freed.
WebView::~WebView() {
    Impl& d = *impl_;
    // A container destroyed first has disposed of the view and its handlers already.
    for (gulong id : d.viewSignals)
        if (g_signal_handler_is_connected(d.view, id)) g_signal_handler_disconnect(d.view, id);
    // The content manager is kept alive by our own reference, so these ids need no check.
    for (gulong id : d.contentSignals) g_signal_handler_disconnect(d.content.get(), id);
    unregisterMessageHandler();
    webkit_user_content_manager_unregister_script_message_handler(d.content.get(), readyName);
    g_object_set_data(G_OBJECT(d.view), implKey, nullptr);
    // Out of its container, if any; the last reference goes with ours.
    if (GtkWidget* parent = gtk_widget_get_parent(d.view)) gtk_container_remove(GTK_CONTAINER(parent), d.view);
    g_object_unref(d.view);
}

GtkWidget* WebView::widget() const { return impl_->view; }

// An event can wait twice: here until the document is ready, then in the page's own queue until
// the page listens.
void WebView::emit(const nlohmann::json& event) { evaluateScript(emitScript(event)); }

// Runs the script at once when the document is ready and queues it otherwise. The limit counts all
// waiting scripts, not just events, and the oldest are dropped first.
void WebView::evaluateScript(const std::string& script) {
    Impl& d = *impl_;
    if (d.pageReady) {
        d.run(script);
        return;
    }
    d.pending.push_back(script);
    while (d.pending.size() > pageEventQueueLimit) d.pending.pop_front();
}

// Afterwards the page's "mrm" messages no longer arrive, but mrmReady stays registered until the
// destructor, so scripts still reach new documents.
void WebView::unregisterMessageHandler() {
    Impl& d = *impl_;
    if (!d.handlerRegistered) return;
    d.handlerRegistered = false;
    webkit_user_content_manager_unregister_script_message_handler(d.content.get(), handlerName);
}

std::string WebView::address() const {
    // Null while the view has no address, which is given back as empty text.
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(impl_->view));
    return uri ? uri : "";
}

bool WebView::inspectableFrom(const platform::defaults::UserDefaults& defaults) {
    // A setting that is absent counts as off.
    return defaults.boolean("MRMInspectable").value_or(false);
}

} // namespace platform::web

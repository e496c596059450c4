#pragma once
// A WebKitGTK view showing the page from the bundle's "web" folder under "mrm-app://app/index.html"
// ("#callout" or "#captions" appended for a satellite's route), with:
// - the page server of PageServer.h for that folder (one per view);
// - the message channel "mrm": the page's `window.webkit.messageHandlers.mrm.postMessage(body)`
//   reaches `onMessage` with the body as JSON (null when it has no JSON form) and a Reply whose
//   answer resolves or rejects the page's promise;
// - events: `emit` hands a JSON object to the page's `__mrmEmit`; events and scripts sent before the
//   page's document exists (also while a reload is under way) wait here (the latest 2000), and the
//   document-start script of PageScripts.h queues events until the page listens;
// - the link policy of LinkPolicy.h for every navigation and new-window request: web and mail links
//   go to `openOutside`, the view stays on its page;
// - the hover report of HoverThrottle.h to the page's `__mrmHover` while the window is not focused;
// - files dragged onto the view ("text/uri-list" with local files) go to `onFileDrop` and never to
//   the page; other drags, and all drags while `onFileDrop` is unset, are the page's;
// - a transparent background, and the web inspector only when `inspectable`;
// - the page's preferred languages (`navigator.language` is the first) when `languages` names some.
//
// Thread contract: main thread only (the thread running the default GLib main context), for
// construction, every call and every callback. No callback runs after the destructor has returned.
// A Reply may outlive its view; answering it then does nothing.
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Web/Reply.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform::web {

class WebView;

struct WebViewOptions {
    using MessageHandler = std::function<void(WebView& sender, const nlohmann::json& body, Reply reply)>;
    using Opener = std::function<void(const std::string& address)>;
    using FileDropHandler = std::function<void(const std::vector<std::filesystem::path>& files)>;

    std::filesystem::path pageFolder; // the bundle's "web" folder
    std::string route;                // empty for the main view; "callout" or "captions"
    bool inspectable = false;
    bool transparent = true;
    bool consoleToStdout = false; // page console lines and script errors on standard output
    // Such as "ru" or "en-US". The views of a process share one web context, so the latest view that
    // names languages sets them for all; empty leaves them as they are (WebKit's own from the locale).
    std::vector<std::string> languages;
    MessageHandler onMessage;     // unset: every message is answered with the error "no reply"
    Opener openOutside;           // unset: the user's default application for the address (GIO)
    FileDropHandler onFileDrop;   // unset: drags go to the page
};

class WebView {
public:
    // Creates the view and starts loading its page. Throws std::runtime_error without a display.
    explicit WebView(WebViewOptions options);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The view's widget, owned by this object; put it in a container to show it.
    GtkWidget* widget() const;

    void emit(const nlohmann::json& event);
    // Runs a script in the page without waiting for a result (in order with `emit`, after the page's
    // document exists); errors are ignored.
    void evaluateScript(const std::string& script);
    // After this no message of the page reaches `onMessage`; the page's later posts are not answered.
    void unregisterMessageHandler();
    // The address the view shows now.
    std::string address() const;

    // Whether the defaults ask for inspectable views ("MRMInspectable" true); read for each new view.
    static bool inspectableFrom(const platform::defaults::UserDefaults& defaults);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::web

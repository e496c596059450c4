#pragma once
// A page view of the program: a Platform/Web view that posts its messages to the bridge and that the
// bridge reaches as a WebViewPort. The shell makes one per window (the main view, "#callout",
// "#captions") and attaches it with its role.
// Thread contract: main thread only (GTK).
#include "Murmelo/Bridge/Bridge.h"
#include "Platform/Web/WebView.h"

#include <memory>

namespace murmelo {

class WebViewBridge final : public WebViewPort, public std::enable_shared_from_this<WebViewBridge> {
public:
    // `options.onMessage` is replaced: messages go to `bridge` (held weakly) with this view as sender.
    // Without `options.languages` the page gets the interface language of L10n ("ru" or "en").
    static std::shared_ptr<WebViewBridge> make(const std::shared_ptr<Bridge>& bridge, platform::web::WebViewOptions options);

    platform::web::WebView& view() { return *view_; }

    void evaluateScript(const std::string& script) override { view_->evaluateScript(script); }
    void removeMessageHandler() override { view_->unregisterMessageHandler(); }

private:
    WebViewBridge() = default;
    std::unique_ptr<platform::web::WebView> view_;
};

} // namespace murmelo

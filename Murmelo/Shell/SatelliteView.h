#pragma once
// The page in a satellite role ("#callout", "#captions") inside a floating window of its feature.
#include "Murmelo/Bridge/WebViewBridge.h"

#include <memory>
#include <string>

namespace murmelo::shell {

// Page: the feature's page interface; Window: its window, which takes the view's widget.
template <typename Page, typename Window>
class SatelliteView final : public Page {
public:
    SatelliteView(Window& window, const std::shared_ptr<Bridge>& bridge, platform::web::WebViewOptions options,
                  Bridge::ViewRole role)
        : window_(window) {
        options.route = std::string(Bridge::name(role));
        view_ = WebViewBridge::make(bridge, std::move(options));
        bridge->attach(view_, role);
        window_.setContent(view_->view().widget());
    }
    ~SatelliteView() override { window_.setContent(nullptr); }

private:
    Window& window_;
    std::shared_ptr<WebViewBridge> view_;
};

} // namespace murmelo::shell

#include "Murmelo/Bridge/WebViewBridge.h"

#include "Murmelo/Shared/L10n.h"

namespace murmelo {

std::shared_ptr<WebViewBridge> WebViewBridge::make(const std::shared_ptr<Bridge>& bridge,
                                                   platform::web::WebViewOptions options) {
    std::shared_ptr<WebViewBridge> port(new WebViewBridge());
    // The page speaks the program's interface language, which WebKit's own choice from the locale
    // need not be.
    if (options.languages.empty()) options.languages = {L10n::russian() ? "ru" : "en"};
    std::weak_ptr<Bridge> weakBridge = bridge;
    std::weak_ptr<WebViewBridge> weakPort = port;
    options.onMessage = [weakBridge, weakPort](platform::web::WebView&, const nlohmann::json& body,
                                               platform::web::Reply reply) {
        auto target = weakBridge.lock();
        auto self = weakPort.lock();
        if (!target || !self) {
            reply.error("closed");
            return;
        }
        // The bridge judges the message from its text, as any page could have sent it.
        target->receive(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), self.get(),
                        [reply](std::optional<nlohmann::json> value, std::optional<std::string> error) mutable {
                            reply.answer(std::move(value), std::move(error));
                        });
    };
    port->view_ = std::make_unique<platform::web::WebView>(std::move(options));
    return port;
}

} // namespace murmelo

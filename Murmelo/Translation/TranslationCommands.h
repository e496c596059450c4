#pragma once
// The page's translation commands over the bridge: "translationLanguages", "translationStatus",
// "prepareTranslation", "translateRows", "openTranslationSettings" (main view only; the others get
// "unknown command <cmd>"), and "cancelTranslationDownload", the download card's Cancel button. The
// snapshot's "translation" flag, the core command "relayTranslation" (a row's translation handed
// from the main view to the captions view), and the download prompt as a page card:
// {"type": "translationDownload", "state": "open", "title", "text", "cancel"} and
// {"type": "translationDownload", "state": "closed"}.
//
// Thread contract: main thread; translator answers arrive on the main thread.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Translation/LanguageDownload.h"
#include "Murmelo/Translation/Translator.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace murmelo {

class PageDownloadPrompt final : public DownloadPrompt {
public:
    explicit PageDownloadPrompt(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
    void show(const Texts& texts, std::function<void()> onCancel) override;
    void raise() override;
    void close() override;
    // The card's Cancel button.
    void cancel();

private:
    void send(const nlohmann::json& event) const;
    std::weak_ptr<Bridge> bridge_;
    std::optional<Texts> shown_;
    std::function<void()> onCancel_;
};

struct TranslationCommands {
    static constexpr std::string_view cancelDownload = "cancelTranslationDownload";
    static const std::set<std::string, std::less<>>& names();
    // What a command gets while translation is not installed (null for the settings pane).
    static nlohmann::json unavailableReply(std::string_view cmd);
    // {"translation": the feature is installed and translation available}.
    static nlohmann::json fields(bool featureOn, bool available);

    struct Context {
        std::weak_ptr<Bridge> bridge;
        std::shared_ptr<Translator> translator; // none: not installed
        std::shared_ptr<PageDownloadPrompt> prompt;
        std::function<void()> openLanguageSettings;
    };
    static Bridge::Handler handler(Context context);
    // The core command "relayTranslation".
    static Bridge::Command relay(std::weak_ptr<Bridge> bridge);
};

} // namespace murmelo

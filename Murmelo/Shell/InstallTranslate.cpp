// The translation installer: the on-device translator and its page commands.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Translation/TranslationFeature.h"
#include "Platform/Defaults/UserDefaults.h"

namespace murmelo::shell {

struct AppDelegate::TranslateState {
    std::shared_ptr<TranslationFeature> feature;
};

void AppDelegate::installTranslate() {
    if (!services_.translatorServices) return;
    translate_ = std::make_shared<TranslateState>();
    TranslationFeature::Options options;
    if (auto* defaults = services_.bridge.defaults) options.modeOverride = defaults->string(Translator::modeKey);
    options.openLanguageSettings = services_.openLanguageSettings;
    options.log = services_.log;
    options.services = services_.translatorServices;
    translate_->feature = TranslationFeature::install(bridge_, services_.bridge.main, std::move(options));
    // Without a translator there is nothing to stop when the target language changes.
    if (translate_->feature->translator())
        bridge_->onSettingsChanged = translate_->feature->chainSettings(bridge_->onSettingsChanged);
}

void AppDelegate::translateTerminate() {
    if (translate_ && translate_->feature) translate_->feature->stopAll();
}

} // namespace murmelo::shell

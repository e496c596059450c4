#pragma once
// installTranslate: wires translation into the running program. It always gives the bridge the
// translate handler (which answers with the unavailable replies while translation is not installed),
// the snapshot's "translation" flag and the core command "relayTranslation"; where translation is on
// it adds the feature, creates the one Translator and makes a change of the target language stop
// every translation in flight. The program's services (model folders, the catalogue, the hub, the
// language recognizer, hosts on the pair models) come from `programServices`.
//
// Thread contract: main thread; the settings chain is called on the main thread by the bridge.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Translation/TranslationCommands.h"
#include "Murmelo/Translation/Translator.h"
#include "MurmeloCore/Shared/Settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelo {

class TranslationFeature : public std::enable_shared_from_this<TranslationFeature> {
public:
    struct Options {
        std::optional<std::string> modeOverride;     // "MRMTranslateMode"
        std::function<void()> openLanguageSettings;
        std::function<void(std::string_view)> log;
        // Fills the translator's platform side; the prompt, download mode and log are set here.
        std::function<Translator::Services(std::shared_ptr<MainExecutor>)> services;
    };

    static std::shared_ptr<TranslationFeature> install(const std::shared_ptr<Bridge>& bridge,
                                                       std::shared_ptr<MainExecutor> main, Options options);

    // The program's side of the translator: pairs under <modelsFolder>/translation, the catalogue,
    // the hub at `endpoint` (absent: the hub client's default), CLD2 and hosts on the pair models.
    static Translator::Services programServices(std::shared_ptr<MainExecutor> main, std::filesystem::path modelsFolder,
                                                std::optional<std::string> endpoint,
                                                std::function<void(std::string_view)> log = {});

    // None when translation is not installed.
    const std::shared_ptr<Translator>& translator() const { return translator_; }
    // The returned callback calls `previous` first, then stops every translation when the target
    // language changed.
    std::function<void(const Settings&)> chainSettings(std::function<void(const Settings&)> previous);
    void settingsChanged(const Settings& settings);
    // At quit.
    void stopAll();

private:
    std::shared_ptr<Translator> translator_;
    std::shared_ptr<PageDownloadPrompt> prompt_;
    std::optional<std::string> translateTo_;
};

} // namespace murmelo

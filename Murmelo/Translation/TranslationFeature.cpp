/*
 * Puts the translation parts together and connects them to the bridge. Installation decides once
 * whether translation is available, builds the translator if so, and registers the handler, state
 * source and relay command in both cases. Settings changes then flow through a chained callback
 * that stops running work when the target language differs from the remembered one. The program's
 * services tie the translator to the catalogue, the model folders, the language recognizer,
 * worker-hosted sessions and download threads.
 */
#include "Murmelo/Translation/TranslationFeature.h"

#include "Murmelo/Shared/L10n.h"
#include "Murmelo/Translation/PairDownloader.h"
#include "Murmelo/Translation/PairModel.h"
#include "Murmelo/Translation/TranslationHost.h"
#include "MurmeloCore/Translation/TranslationCatalogue.h"
#include "Platform/NaturalLanguage/LanguageRecognizer.h"

#include <mutex>
#include <thread>

namespace murmelo {

namespace fs = std::filesystem;

std::shared_ptr<TranslationFeature> TranslationFeature::install(const std::shared_ptr<Bridge>& bridge,
                                                                std::shared_ptr<MainExecutor> main, Options options) {
    auto feature = std::make_shared<TranslationFeature>();
    std::weak_ptr<Bridge> weak = bridge;
    const bool available = Translator::available(options.modeOverride);
    if (!available) {
        if (options.log) options.log("translate: not in this build (" + Translator::selftest(options.modeOverride) + ")");
    } else {
        bridge->addFeature(Bridge::Feature::translate);
        feature->prompt_ = std::make_shared<PageDownloadPrompt>(weak);
        // The supplied services are the starting point, and the assignments below overwrite main,
        // prompt, download mode, settings opener and language flag. The log is the exception: one
        // already supplied is kept.
        Translator::Services services = options.services ? options.services(main) : Translator::Services{};
        services.main = main;
        services.prompt = feature->prompt_;
        // No settings pane installs a pair here: the "settings" mode downloads like "sheet".
        services.download = TranslationDownload::sheet;
        services.openLanguageSettings = options.openLanguageSettings;
        services.russian = L10n::russian();
        if (!services.log) services.log = options.log;
        feature->translator_ = Translator::make(std::move(services));
        // Remembers the starting target, so a first settings callback with the same language stops
        // nothing.
        feature->translateTo_ = bridge->settings().translateTo;
    }
    // Without availability the translator and prompt are null here, which makes the handler give
    // its unavailable replies.
    bridge->setHandler(Bridge::Feature::translate,
                       TranslationCommands::handler({weak, feature->translator_, feature->prompt_, options.openLanguageSettings}));
    // The feature set is read again for each snapshot, while availability stays as it was at
    // installation.
    bridge->setStateSource(Bridge::StatePart::translate, [weak, available] {
        auto bridge = weak.lock();
        return TranslationCommands::fields(bridge && bridge->features().contains(Bridge::Feature::translate), available);
    });
    bridge->setCommand("relayTranslation", TranslationCommands::relay(weak));
    return feature;
}

std::function<void(const Settings&)> TranslationFeature::chainSettings(std::function<void(const Settings&)> previous) {
    // Holds the feature weakly: once it is gone, the returned callback still calls the previous
    // one and skips the rest.
    return [weak = weak_from_this(), previous = std::move(previous)](const Settings& settings) {
        if (previous) previous(settings);
        if (auto self = weak.lock()) self->settingsChanged(settings);
    };
}

void TranslationFeature::settingsChanged(const Settings& settings) {
    // A change from "de" to "fr" stops all work, while a change of some other setting with "de"
    // kept returns here.
    if (!translator_ || settings.translateTo == translateTo_) return;
    translateTo_ = settings.translateTo;
    translator_->stopAll();
}

void TranslationFeature::stopAll() {
    if (translator_) translator_->stopAll();
}

Translator::Services TranslationFeature::programServices(std::shared_ptr<MainExecutor> main, fs::path modelsFolder,
                                                         std::optional<std::string> endpoint,
                                                         std::function<void(std::string_view)> log) {
    Translator::Services services;
    services.main = main;
    // A pair outside the catalogue is unsupported; one in it is installed or supported depending
    // on its model folder, which is looked at on each call.
    services.query = [modelsFolder](const std::string& source, const std::string& target) {
        auto pair = TranslationCatalogue::find(source, target);
        if (!pair) return TranslationPairStatus::unsupported;
        return PairModel::installed(PairModel::folder(modelsFolder, *pair)) ? TranslationPairStatus::installed
                                                                            : TranslationPairStatus::supported;
    };
    services.supportedCodes = [] { return TranslationCatalogue::codes(); };
    services.recognize = [](const std::string& text) {
        // A new recognizer for each text, so nothing from an earlier text affects the result.
        platform::naturallanguage::LanguageRecognizer recognizer;
        recognizer.processString(text);
        return std::pair{recognizer.dominantLanguage(), recognizer.dominantLanguageProbability()};
    };
    services.log = log;
    // Returns null for a pair outside the catalogue. The model is loaded later, on the host's
    // worker, not in this call.
    services.makeSession = [main, modelsFolder, log](const std::string& source,
                                                const std::string& target) -> std::shared_ptr<PairSession> {
        auto pair = TranslationCatalogue::find(source, target);
        if (!pair) return nullptr;
        return TranslationHost::make(main, PairModel::engine(PairModel::folder(modelsFolder, *pair)),
                                     std::chrono::seconds(int(TranslationPlan::jobTimeoutSec)), log);
    };
    // Downloads run on threads of their own, joined (after a stop request) when the translator goes.
    struct Workers {
        // Guards the thread list. It is declared before the list, so the threads are joined before
        // the mutex is destroyed.
        std::mutex lock;
        std::vector<std::jthread> threads;
    };
    auto workers = std::make_shared<Workers>();
    services.fetch = [workers, modelsFolder, endpoint, log](const std::string& source, const std::string& target,
                                                       std::function<void(bool)> done) -> std::function<void()> {
        // An unknown pair is answered at once on the calling thread, and the cancel function
        // returned is empty.
        auto pair = TranslationCatalogue::find(source, target);
        if (!pair) {
            done(false);
            return {};
        }
        // A stop source shared by the download and the returned cancel function, so cancelling
        // needs no access to the thread list.
        auto stop = std::make_shared<std::stop_source>();
        std::lock_guard guard(workers->lock);
        workers->threads.emplace_back([pair = *pair, modelsFolder, endpoint, done, stop, log](std::stop_token threadStop) {
            // Passes the thread's own stop request on to the shared source, so destroying the
            // thread list cancels the download as a user's cancel does.
            std::stop_callback forward(threadStop, [stop] { stop->request_stop(); });
            bool ok = false;
            try {
                PairDownloader::download(pair, modelsFolder, endpoint, stop->get_token());
                ok = true;
            } catch (const std::exception& error) {
                // A download that was cancelled ends with false but is not logged as a failure.
                if (log && !stop->stop_requested())
                    log("translate: the download of " + pair.repository + " failed: " + error.what());
            }
            // Called on the download thread, after success, failure and cancel alike.
            done(ok);
        });
        return [stop] { stop->request_stop(); };
    };
    return services;
}

} // namespace murmelo

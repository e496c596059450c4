#pragma once
// The application's one translation service. It answers the page's translation commands: which
// target languages exist for a source and in which state, one pair's state, getting a pair
// downloaded (LanguageDownload), and translating a request of rows. A request is planned with
// TranslationPlan, rows without a language are identified, each source group is checked against
// the target, cut into batches and run on the pair's session; a pool keeps at most three sessions.
// Every failure ends as a per-row skip reason.
//
// Linux: a pair is "installed" when its converted model folder exists, "supported" when the
// catalogue of public checkpoints has it, "unsupported" otherwise; sessions are TranslationHosts.
//
// Thread contract: main thread only. run's and prepare's `done` run on the main thread; several
// requests interleave, sharing the sessions, the pool, the installed memory and the epoch.
#include "Murmelo/Shared/MainExecutor.h"
#include "Murmelo/Translation/LanguageDownload.h"
#include "Murmelo/Translation/PairSession.h"
#include "MurmeloCore/Translation/HostPool.h"
#include "MurmeloCore/Translation/TranslationPlan.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelo {

class Translator : public std::enable_shared_from_this<Translator> {
public:
    using Results = std::map<std::string, TranslatedRow>;

    struct Services {
        std::shared_ptr<MainExecutor> main;
        // The state of a pair as the machine has it now (model folders and the catalogue).
        std::function<TranslationPairStatus(const std::string& source, const std::string& target)> query;
        std::function<std::vector<std::string>()> supportedCodes; // page codes, in the catalogue's order
        std::function<std::optional<std::string>()> preferredLanguage; // the user's first language's code
        // The dominant language of a text and its probability.
        std::function<std::pair<std::optional<std::string>, std::optional<double>>(const std::string& text)> recognize;
        std::function<std::shared_ptr<PairSession>(const std::string& source, const std::string& target)> makeSession;
        TranslationDownload download = TranslationDownload::sheet;
        std::function<void()> openLanguageSettings;
        std::shared_ptr<DownloadPrompt> prompt;
        LanguageDownload::Fetch fetch;
        bool russian = false;
        std::function<void(std::string_view)> log;
    };

    static constexpr std::string_view modeKey = "MRMTranslateMode";
    static constexpr std::string_view downloadKey = "MRMTranslateDownload";
    // Translation is on unless the mode override says "off".
    static bool available(const std::optional<std::string>& modeOverride);
    // "off" or "available", for the self check and the installer's line.
    static std::string selftest(const std::optional<std::string>& modeOverride);
    // The name of a language in that language, first letter upper-cased; the code when unknown.
    static std::string ownName(const std::string& code);
    static std::string pairKey(const std::string& source, const std::string& target) { return source + ">" + target; }

    static std::shared_ptr<Translator> make(Services services);

    // {"code", "status": "installed" or "supported"} for each target language.
    nlohmann::json languages(const std::optional<std::string>& source);
    std::string status(const std::string& source, const std::string& target);
    void prepare(const std::string& source, const std::string& target, std::function<void(bool)> done);
    void run(const TranslationPlan::Request& request, std::function<void(Results)> done);
    // Stops every session, ends the open download with false; a running request returns before its
    // next batch.
    void stopAll();

    std::string nameToDownload(const std::string& source, const std::string& target);
    TranslationPairStatus pairStatus(const std::string& source, const std::string& target);
    const std::map<std::string, std::shared_ptr<PairSession>>& sessions() const { return hosts_; }
    bool downloadOpen() const { return download_->open(); }

private:
    struct Token {};
    struct Run;

public:
    Translator(Token, Services services);

private:
    std::optional<std::string> detect(const std::string& text);
    void step(const std::shared_ptr<Run>& run);
    void runBatch(const std::vector<TranslationRow>& rows, const std::string& source, const std::string& target,
                  std::function<void(TranslationOutcome)> done);
    std::shared_ptr<PairSession> session(const std::string& source, const std::string& target);
    void stopHost(const std::string& key);
    void log(const std::string& line) const;

    Services services_;
    std::map<std::string, std::shared_ptr<PairSession>> hosts_;
    HostPool<std::string> pool_{long(TranslationPlan::maxHosts)};
    std::set<std::string> installed_;
    unsigned long epoch_ = 0;
    std::shared_ptr<LanguageDownload> download_;
};

// The skip reason class of a failed batch.
TranslationFailure classify(const TranslationError& error);

} // namespace murmelo

#pragma once
// Carries out automation commands: links from the link host, Shortcuts-style intents and the page's
// answers to ask cards. It parses, limits, asks the policy and keeps the trusted senders; every
// effect goes through the host's hooks, and every delayed step through `after`, so it owns no
// thread, timer or window and runs in tests with fakes and a manual clock.
//
// Thread contract: one thread (the main loop) calls every function and runs every hook and every
// closure handed to `after`, `newest` and `markdown`. Those closures hold only a weak token of the
// controller: once it is destroyed they do nothing.
//
// Page events sent: {"type": "ask", "ask": card or null}, {"type": "waiting", "appName": name or
// null[, "gaveUp": name]}, {"type": "navigate", "view": "live"}.
#include "MurmeloCore/Automation/AppAliases.h"
#include "MurmeloCore/Automation/AutomationAsk.h"
#include "MurmeloCore/Automation/AutomationLog.h"
#include "MurmeloCore/Automation/AutomationText.h"
#include "MurmeloCore/Automation/CommandSender.h"
#include "MurmeloCore/Automation/PendingStart.h"
#include "MurmeloCore/Automation/RateLimiter.h"
#include "MurmeloCore/Automation/TrustStore.h"
#include "MurmeloCore/Automation/URLCommand.h"
#include "MurmeloCore/Shared/StoredRow.h"

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

class AutomationController {
public:
    using Json = platform::foundation::Json;

    struct ListenApp {
        std::string id; // an application identifier, or "system" for all system sound
        std::string name;
        bool playing = false;
        friend bool operator==(const ListenApp&, const ListenApp&) = default;
    };
    struct SessionInfo {
        std::string state = "idle"; // "idle", "starting", "live", "stopping"
        std::optional<std::string> appName;
    };
    struct Choices {
        std::optional<std::string> appId;
        bool mic = false;
    };
    struct Record {
        std::string id;
        std::vector<StoredRow> rows;
    };

    struct Hooks {
        std::function<std::vector<ListenApp>()> apps;          // what the user can transcribe
        std::function<std::vector<AppAliases::App>()> running; // ordinary applications running now
        std::function<SessionInfo()> session;
        std::function<Choices()> choices; // the last application and microphone choice
        // Starts a live session; origin "url" or "intent".
        std::function<void(const std::string& appId, bool mic, std::string_view origin)> start;
        std::function<void()> stop;
        std::function<void(const Json& event)> send;
        std::function<void(const std::string& text)> hint;
        std::function<void()> show;
        std::function<void()> toggle;
        std::function<bool()> popoverShown;
        std::function<void(const std::string& text)> copy;
        std::function<std::optional<Record>()> current; // the live transcript buffer
        // The newest library record with rows, delivered later on the same thread.
        std::function<void(std::function<void(std::optional<Record>)> done)> newest;
        // A record's Markdown note, delivered later on the same thread.
        std::function<void(const std::string& recordId, std::function<void(std::string)> done)> markdown;
        std::function<bool()> needsModel; // a start would first have to obtain the local model
        std::function<bool()> saving;     // the live transcript is being saved to the library
        std::function<double()> now;      // seconds on a monotonic clock
        std::function<void(double seconds, std::function<void()> action)> after;
        std::function<void(const std::string& line)> log;
        bool russian = false;
    };

    enum class StartResult { started, waiting, alreadyRunning, notStarted };
    enum class IntentError { noModel, noTranscript, noSound, notReady };
    enum class LatestFormat { plain, timestamps, markdown };
    using IntentText = std::variant<std::string, IntentError>;

    // Loads the trusted senders from the defaults under "automationTrusted".
    AutomationController(Hooks hooks, platform::defaults::UserDefaults& defaults);
    AutomationController(const AutomationController&) = delete;
    AutomationController& operator=(const AutomationController&) = delete;

    // One link from the link host, with its sender when one was identified.
    void handle(std::string_view link, const std::optional<CommandSender>& sender);
    StartResult start(const std::optional<std::string>& query, std::optional<bool> mic, const std::string& senderName,
                      const CommandSource& source);
    // The page's own start or stop command: ends a wait.
    void pageStartedOrStopped();
    void sessionChanged(std::string_view from, std::string_view to);

    // Cards.
    void askStart(const std::optional<std::string>& query, std::optional<bool> mic,
                  const std::optional<CommandSender>& sender, bool allowAlways);
    void askCopy(CopyFormat format, const std::optional<CommandSender>& sender, bool allowAlways);
    void open(AutomationAsk ask);
    void expireAsk();
    void clearAsk();
    void answer(const std::string& id, std::string_view answer, bool wait, std::optional<bool> mic);
    void forgetAll();
    void pageAskedForState();

    // Stop and copy.
    void stop(std::optional<CopyFormat> copy, const CommandSource& source);
    void copyNow(CopyFormat format, bool stopped, bool orNewest);
    void transcriptText(CopyFormat format, bool orNewest, std::function<void(std::string)> done);
    // Runs the action once the stopped session's last words are in: at lastWordsIn() or 10 s.
    void waitForLastWords(std::function<void()> action);
    // The stopped session's engines have finished (also called by the 10 s deadline).
    void lastWordsIn();

    // Intent operations. The error texts come from intentErrorText.
    std::optional<IntentError> startFromIntent(const std::optional<std::string>& appId, std::optional<bool> mic);
    void stopAndGetText(bool stamps, std::function<void(IntentText)> done);
    void latestText(LatestFormat format, std::function<void(IntentText)> done);
    static std::string intentErrorText(IntentError error, bool russian);

    const TrustStore& trust() const { return trust_; }
    const AskBook& asks() const { return asks_; }
    const std::optional<PendingStart>& pending() const { return pending_; }

    static constexpr double lastWordsLimit = 10;
    static constexpr double stateDelay = 0.3;

private:
    struct CopyAsk {
        CopyFormat format;
        std::optional<CommandSender> sender;
        bool allowAlways;
    };

    // Runs the action after `seconds` unless the controller is gone by then.
    void schedule(double seconds, std::function<void()> action);
    // Wraps a completion so that it does nothing once the controller is gone.
    template <typename F>
    auto guarded(F action);

    void showHint(const AutomationText::Hint& hint);
    void showLive();
    void log(std::string_view label, const CommandSource& source, AutomationLog::Outcome outcome,
             const std::optional<std::string>& detail = std::nullopt);
    std::string displayName(const std::string& id, const std::vector<ListenApp>& apps) const;
    std::optional<std::string> startNow(const std::optional<std::string>& query, const std::optional<std::string>& last,
                                        const std::vector<ListenApp>& apps) const;
    std::optional<AppAliases::WaitTarget> waitTargetFor(const std::string& name, const std::vector<ListenApp>& apps) const;
    void hintAlready(const std::optional<std::string>& query, const std::optional<std::string>& sessionApp,
                     const std::vector<ListenApp>& apps);
    void wait(AppAliases::WaitTarget target, bool mic, const std::string& senderName, const CommandSource& source);
    void check(int round);
    void endWait();
    std::optional<std::string> senderIdIfLookalike(const std::optional<CommandSender>& sender) const;
    void saveTrust();

    Hooks hooks_;
    platform::defaults::UserDefaults& defaults_;
    TrustStore trust_;
    RateLimiter limiter_;
    AskBook asks_;
    std::optional<PendingStart> pending_;
    int waitRound_ = 0;
    std::vector<std::function<void()>> lastWordsWaiters_;
    int wordsRound_ = 0;
    std::optional<CopyAsk> copyAskAfterStop_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace murmelo

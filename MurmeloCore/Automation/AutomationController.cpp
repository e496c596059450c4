#include "MurmeloCore/Automation/AutomationController.h"

#include "MurmeloCore/Automation/AutomationPolicy.h"
#include "MurmeloCore/Library/AutoTitle.h"
#include "MurmeloCore/Library/MarkdownNote.h"

namespace murmelo {

namespace {

using Hint = AutomationText::Hint;
using Outcome = AutomationLog::Outcome;

std::vector<AppAliases::App> pairs(const std::vector<AutomationController::ListenApp>& apps, bool playingOnly) {
    std::vector<AppAliases::App> out;
    for (const auto& app : apps) {
        if (!playingOnly || app.playing) out.push_back({app.id, app.name});
    }
    return out;
}

std::string_view origin(const CommandSource& source) { return source.isIntent() ? "intent" : "url"; }

const NoteLabels& labels(bool russian) { return russian ? NoteLabels::russian : NoteLabels::english; }

} // namespace

AutomationController::AutomationController(Hooks hooks, platform::defaults::UserDefaults& defaults)
    : hooks_(std::move(hooks)), defaults_(defaults), trust_(defaults.object(TrustStore::defaultsKey)) {}

void AutomationController::schedule(double seconds, std::function<void()> action) {
    hooks_.after(seconds, [life = std::weak_ptr<int>(life_), action = std::move(action)] {
        if (life.lock()) action();
    });
}

template <typename F>
auto AutomationController::guarded(F action) {
    return [life = std::weak_ptr<int>(life_), action = std::move(action)](auto&&... args) {
        if (life.lock()) action(std::forward<decltype(args)>(args)...);
    };
}

void AutomationController::showHint(const Hint& hint) {
    if (!hooks_.popoverShown()) hooks_.hint(AutomationText::hint(hint, hooks_.russian));
}

void AutomationController::showLive() {
    hooks_.send({{"type", "navigate"}, {"view", "live"}});
    hooks_.show();
}

void AutomationController::log(std::string_view label, const CommandSource& source, Outcome outcome,
                               const std::optional<std::string>& detail) {
    hooks_.log(AutomationLog::line(label, source, outcome, detail));
}

std::string AutomationController::displayName(const std::string& id, const std::vector<ListenApp>& apps) const {
    if (id == AppAliases::system) return AutomationText::systemSound(hooks_.russian);
    std::string name = id;
    for (const ListenApp& app : apps) {
        if (app.id == id) {
            name = app.name;
            break;
        }
    }
    return AutoTitle::displayName(id, name);
}

// --- Links and starts -------------------------------------------------------------------------

void AutomationController::handle(std::string_view link, const std::optional<CommandSender>& sender) {
    const CommandSource source = CommandSource::url(sender);
    const auto parsed = URLCommand::parse(link);
    if (const auto* error = std::get_if<URLCommandError>(&parsed)) {
        log("link", source, Outcome::refused, error->logLabel());
        return;
    }
    const URLCommand& command = std::get<URLCommand>(parsed);
    if (!limiter_.allow(command.key(), hooks_.now())) {
        log(command.logLabel(), source, Outcome::limited);
        return;
    }
    expireAsk();
    const auto decision = AutomationPolicy::decide(command, source, trust_);
    const bool run = decision.kind == AutomationPolicy::Decision::Kind::run;
    log(command.logLabel(), source, run ? Outcome::run : Outcome::ask);
    const std::string senderName = sender ? sender->name : std::string();

    if (const auto* s = command.as<URLCommand::Start>()) {
        if (run) start(s->app, s->mic, senderName, source);
        else askStart(s->app, s->mic, sender, decision.allowAlways);
    } else if (const auto* s = command.as<URLCommand::Stop>()) {
        stop(s->copy, source);
    } else if (const auto* c = command.as<URLCommand::Copy>()) {
        if (run) copyNow(c->format, false, true);
        else askCopy(c->format, sender, decision.allowAlways);
    } else if (command.as<URLCommand::Show>()) {
        hooks_.show();
    } else {
        hooks_.toggle();
    }
}

std::optional<std::string> AutomationController::startNow(const std::optional<std::string>& query,
                                                          const std::optional<std::string>& last,
                                                          const std::vector<ListenApp>& apps) const {
    if (query) return AppAliases::resolve(*query, pairs(apps, true));
    if (last) {
        if (auto id = AppAliases::resolve(*last, pairs(apps, false))) return id;
    }
    for (const ListenApp& app : apps) {
        if (app.playing && app.id != AppAliases::system) return app.id;
    }
    return std::nullopt;
}

std::optional<AppAliases::WaitTarget> AutomationController::waitTargetFor(const std::string& name,
                                                                          const std::vector<ListenApp>& apps) const {
    if (auto target = AppAliases::waitTarget(name, hooks_.running())) return target;
    if (auto id = AppAliases::resolve(name, pairs(apps, false)); id && *id != AppAliases::system)
        return AppAliases::WaitTarget{{*id}, displayName(*id, apps)};
    return std::nullopt;
}

AutomationController::StartResult AutomationController::start(const std::optional<std::string>& query,
                                                              std::optional<bool> mic, const std::string& senderName,
                                                              const CommandSource& source) {
    const SessionInfo session = hooks_.session();
    const std::vector<ListenApp> apps = hooks_.apps();
    if (session.state != "idle") {
        hintAlready(query, session.appName, apps);
        return StartResult::alreadyRunning;
    }
    endWait();
    const Choices choices = hooks_.choices();
    const bool withMic = mic.value_or(choices.mic);

    if (auto id = startNow(query, choices.appId, apps)) {
        const bool needsModel = hooks_.needsModel();
        hooks_.start(*id, withMic, origin(source));
        if (needsModel) showLive();
        else showHint(Hint::started(displayName(*id, apps), senderName));
        return StartResult::started;
    }

    const std::optional<std::string> name = query ? query : choices.appId;
    if (!name) {
        if (!source.isIntent()) showLive();
        return StartResult::notStarted;
    }
    if (auto target = waitTargetFor(*name, apps)) {
        wait(std::move(*target), withMic, senderName, source);
        return StartResult::waiting;
    }
    if (source.isIntent()) return StartResult::notStarted;
    if (query) showHint(Hint::cantFind(*query));
    showLive();
    return StartResult::notStarted;
}

void AutomationController::hintAlready(const std::optional<std::string>& query,
                                       const std::optional<std::string>& sessionApp,
                                       const std::vector<ListenApp>& apps) {
    const ListenApp* app = nullptr;
    if (sessionApp) {
        for (const ListenApp& candidate : apps) {
            if (candidate.name == *sessionApp) {
                app = &candidate;
                break;
            }
        }
    }
    const std::string shown = app ? AutoTitle::displayName(app->id, app->name) : sessionApp.value_or("");
    bool same = !query;
    if (query) {
        const auto resolved = AppAliases::resolve(*query, pairs(apps, false));
        same = app && resolved && *resolved == app->id;
    }
    showHint(same ? Hint::alreadySame(shown) : Hint::alreadyOther(shown));
}

void AutomationController::wait(AppAliases::WaitTarget target, bool mic, const std::string& senderName,
                                const CommandSource& source) {
    const int round = ++waitRound_;
    const std::string name = target.name;
    pending_ = PendingStart{std::move(target), mic, senderName, source, hooks_.now()};
    hooks_.send({{"type", "waiting"}, {"appName", name}});
    showHint(Hint::waiting(name));
    schedule(PendingStart::interval, [this, round] { check(round); });
}

void AutomationController::check(int round) {
    if (round != waitRound_ || !pending_) return;
    const std::vector<ListenApp> apps = hooks_.apps();
    const PendingStart::Step step = pending_->step(pairs(apps, true), hooks_.now());
    switch (step.kind) {
    case PendingStart::Step::Kind::start: {
        const PendingStart started = std::move(*pending_);
        pending_.reset();
        ++waitRound_;
        hooks_.send({{"type", "waiting"}, {"appName", nullptr}});
        if (hooks_.session().state != "idle") return;
        const bool needsModel = hooks_.needsModel();
        hooks_.start(step.appId, started.mic, origin(started.source));
        if (needsModel) showLive();
        else showHint(Hint::started(displayName(step.appId, apps), started.senderName));
        return;
    }
    case PendingStart::Step::Kind::giveUp: {
        const std::string name = pending_->target.name;
        pending_.reset();
        ++waitRound_;
        hooks_.log("automation: " + name + " played no sound in 2 minutes");
        hooks_.send({{"type", "waiting"}, {"appName", nullptr}, {"gaveUp", name}});
        showHint(Hint::gaveUp(name));
        return;
    }
    case PendingStart::Step::Kind::wait:
        schedule(PendingStart::interval, [this, round] { check(round); });
        return;
    }
}

void AutomationController::endWait() {
    if (!pending_) return;
    pending_.reset();
    ++waitRound_;
    hooks_.send({{"type", "waiting"}, {"appName", nullptr}});
}

void AutomationController::pageStartedOrStopped() { endWait(); }

void AutomationController::sessionChanged(std::string_view from, std::string_view to) {
    if (to == "starting") {
        endWait();
        if (asks_.clear()) hooks_.send({{"type", "ask"}, {"ask", nullptr}});
    } else if (to == "idle" && from != "idle") {
        clearAsk();
        if (copyAskAfterStop_) {
            const CopyAsk ask = std::move(*copyAskAfterStop_);
            copyAskAfterStop_.reset();
            askCopy(ask.format, ask.sender, ask.allowAlways);
        }
    }
}

// --- Cards ------------------------------------------------------------------------------------

std::optional<std::string> AutomationController::senderIdIfLookalike(const std::optional<CommandSender>& sender) const {
    if (sender && trust_.isLookalike(*sender)) return sender->bundleId;
    return std::nullopt;
}

void AutomationController::askStart(const std::optional<std::string>& query, std::optional<bool> mic,
                                    const std::optional<CommandSender>& sender, bool allowAlways) {
    const SessionInfo session = hooks_.session();
    const std::vector<ListenApp> apps = hooks_.apps();
    if (session.state != "idle") {
        hintAlready(query, session.appName, apps);
        return;
    }
    const Choices choices = hooks_.choices();
    const std::optional<std::string> name = query ? query : choices.appId;
    std::optional<std::string> appId, appName, waitQuery;
    if (auto id = startNow(query, choices.appId, apps)) {
        appId = *id;
        appName = displayName(*id, apps);
    } else if (name) {
        if (auto target = waitTargetFor(*name, apps)) {
            appName = target->name;
            appId = AppAliases::resolve(*name, pairs(apps, false));
            waitQuery = name;
        }
    }
    open(AutomationAsk(AutomationAsk::makeID(), AutomationAsk::Kind::start, sender, allowAlways,
                       URLCommand{URLCommand::Start{query, mic}}, appId, appName, mic.value_or(choices.mic), waitQuery,
                       senderIdIfLookalike(sender), hooks_.now()));
}

void AutomationController::askCopy(CopyFormat format, const std::optional<CommandSender>& sender, bool allowAlways) {
    transcriptText(format, false, [this, format, sender, allowAlways](std::string text) {
        if (text.empty()) {
            showHint(Hint::of(Hint::Kind::nothingToCopy));
            return;
        }
        open(AutomationAsk(AutomationAsk::makeID(), AutomationAsk::Kind::copy, sender, allowAlways,
                           URLCommand{URLCommand::Copy{format}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           senderIdIfLookalike(sender), hooks_.now()));
    });
}

void AutomationController::open(AutomationAsk ask) {
    if (!asks_.mayOpen(ask)) {
        log(ask.command.logLabel(), CommandSource::url(ask.sender), Outcome::refused, "another app's card is open");
        return;
    }
    const std::string id = ask.id;
    const Json page = ask.json();
    asks_.open(std::move(ask));
    hooks_.send({{"type", "ask"}, {"ask", page}});
    hooks_.show();
    schedule(AskBook::lifetime, [this, id] {
        if (asks_.current && asks_.current->id == id) expireAsk();
    });
}

void AutomationController::expireAsk() {
    if (asks_.expire(hooks_.now())) hooks_.send({{"type", "ask"}, {"ask", nullptr}});
}

void AutomationController::clearAsk() {
    if (asks_.clear()) hooks_.send({{"type", "ask"}, {"ask", nullptr}});
}

void AutomationController::answer(const std::string& id, std::string_view raw, bool wait, std::optional<bool> mic) {
    const auto answer = fromRawValue<AskAnswer>(raw);
    if (!answer) return;
    const auto card = asks_.take(id, hooks_.now());
    if (!card) return;
    hooks_.send({{"type", "ask"}, {"ask", nullptr}});
    const CommandSource source = CommandSource::url(card->sender);
    const bool waiting = wait && card->waits;
    log(std::string(rawValue(card->kind)) + " card", source, Outcome::run,
        std::string(rawValue(*answer)) + (waiting ? ", wait" : ""));

    if (*answer == AskAnswer::always && card->allowAlways && card->sender && trust_.allow(*card->sender)) saveTrust();
    if (*answer == AskAnswer::dismiss) return;

    if (card->kind == AutomationAsk::Kind::copy) {
        const auto* copy = card->command.as<URLCommand::Copy>();
        copyNow(copy ? copy->format : CopyFormat::plain, false, false);
    } else if (waiting && card->waitQuery) {
        start(*card->waitQuery, mic ? mic : card->mic, card->sender ? card->sender->name : std::string(), source);
    }
    // A start card without waiting: the page starts the session with its own command.
}

void AutomationController::saveTrust() { defaults_.set(TrustStore::defaultsKey, trust_.defaultsValue()); }

void AutomationController::forgetAll() {
    trust_.forgetAll();
    saveTrust();
    hooks_.log("automation: allowed apps forgotten");
}

void AutomationController::pageAskedForState() {
    if (!asks_.current && !pending_) return;
    schedule(stateDelay, [this] {
        if (asks_.current) hooks_.send({{"type", "ask"}, {"ask", asks_.current->json()}});
        if (pending_) hooks_.send({{"type", "waiting"}, {"appName", pending_->target.name}});
    });
}

// --- Stop and copy ----------------------------------------------------------------------------

void AutomationController::transcriptText(CopyFormat format, bool orNewest, std::function<void(std::string)> done) {
    const NoteLabels& names = labels(hooks_.russian);
    if (auto current = hooks_.current(); current && !current->rows.empty()) {
        done(AutomationText::transcript(current->rows, format, names));
        return;
    }
    if (!orNewest) {
        done({});
        return;
    }
    hooks_.newest(guarded([format, &names = names, done = std::move(done)](std::optional<Record> record) {
        done(record && !record->rows.empty() ? AutomationText::transcript(record->rows, format, names) : std::string());
    }));
}

void AutomationController::copyNow(CopyFormat format, bool stopped, bool orNewest) {
    transcriptText(format, orNewest, [this, stopped](std::string text) {
        if (text.empty()) {
            showHint(Hint::of(Hint::Kind::nothingToCopy));
            return;
        }
        hooks_.copy(text);
        showHint(Hint::of(stopped ? Hint::Kind::stoppedCopied : Hint::Kind::copied));
    });
}

void AutomationController::waitForLastWords(std::function<void()> action) {
    const bool first = lastWordsWaiters_.empty();
    lastWordsWaiters_.push_back(std::move(action));
    if (!first) return;
    const int round = ++wordsRound_;
    schedule(lastWordsLimit, [this, round] {
        if (wordsRound_ == round) lastWordsIn();
    });
}

void AutomationController::lastWordsIn() {
    if (lastWordsWaiters_.empty()) return;
    ++wordsRound_;
    auto actions = std::move(lastWordsWaiters_);
    lastWordsWaiters_.clear();
    for (auto& action : actions) action();
}

void AutomationController::stop(std::optional<CopyFormat> copy, const CommandSource& source) {
    const bool wasPending = pending_.has_value();
    endWait();
    const std::string state = hooks_.session().state;
    bool stopped = false;
    if (state == "live" || state == "starting") {
        const bool saving = hooks_.saving();
        hooks_.stop();
        if (!copy) {
            showHint(Hint::of(saving ? Hint::Kind::stoppedSaved : Hint::Kind::stopped));
            return;
        }
        stopped = true;
    } else if (!copy) {
        if (wasPending) showHint(Hint::of(Hint::Kind::stopped));
        return;
    }

    const CopyFormat format = *copy;
    const auto decision = AutomationPolicy::decide(URLCommand{URLCommand::Copy{format}}, source, trust_);
    const bool run = decision.kind == AutomationPolicy::Decision::Kind::run;
    log("stop's copy", source, run ? Outcome::run : Outcome::ask);
    if (run) {
        if (state == "live") waitForLastWords([this, format] { copyNow(format, true, true); });
        else copyNow(format, stopped, true);
    } else if (stopped) {
        copyAskAfterStop_ = CopyAsk{format, source.sender, decision.allowAlways};
    } else {
        askCopy(format, source.sender, decision.allowAlways);
    }
}

// --- Intent operations ------------------------------------------------------------------------

std::optional<AutomationController::IntentError> AutomationController::startFromIntent(
    const std::optional<std::string>& appId, std::optional<bool> mic) {
    const std::string senderName = AutomationText::shortcuts(hooks_.russian);
    if (hooks_.session().state == "idle" && hooks_.needsModel()) return IntentError::noModel;
    log(URLCommand{URLCommand::Start{appId, mic}}.logLabel(), CommandSource::intent(), Outcome::run);
    if (start(appId, mic, senderName, CommandSource::intent()) == StartResult::notStarted) return IntentError::noSound;
    return std::nullopt;
}

void AutomationController::stopAndGetText(bool stamps, std::function<void(IntentText)> done) {
    log("stop+get", CommandSource::intent(), Outcome::run);
    endWait();
    auto finish = [this, stamps, done = std::move(done)] {
        transcriptText(stamps ? CopyFormat::stamps : CopyFormat::plain, false, [done](std::string text) {
            if (text.empty()) done(IntentError::noTranscript);
            else done(std::move(text));
        });
    };
    const std::string state = hooks_.session().state;
    if (state == "live") {
        hooks_.stop();
        waitForLastWords(std::move(finish));
    } else {
        if (state == "starting") hooks_.stop();
        finish();
    }
}

void AutomationController::latestText(LatestFormat format, std::function<void(IntentText)> done) {
    log("latest", CommandSource::intent(), Outcome::run);
    hooks_.newest(guarded([this, format, done = std::move(done)](std::optional<Record> newest) {
        std::optional<Record> record;
        if (newest && !newest->rows.empty()) record = std::move(newest);
        else if (auto current = hooks_.current(); current && !current->rows.empty()) record = std::move(current);
        if (!record) {
            done(IntentError::noTranscript);
            return;
        }
        if (format == LatestFormat::markdown) {
            hooks_.markdown(record->id, guarded([done](std::string note) {
                if (note.empty()) done(IntentError::noTranscript);
                else done(std::move(note));
            }));
            return;
        }
        done(AutomationText::transcript(record->rows,
                                        format == LatestFormat::timestamps ? CopyFormat::stamps : CopyFormat::plain,
                                        labels(hooks_.russian)));
    }));
}

std::string AutomationController::intentErrorText(IntentError error, bool russian) {
    switch (error) {
    case IntentError::noModel:
        return russian ? "Распознавания речи на этом компьютере ещё нет. Откройте Murmelo, чтобы загрузить его."
                       : "Speech recognition is not on this computer yet. Open Murmelo to download it.";
    case IntentError::noTranscript: return russian ? "Расшифровки пока нет." : "There is no transcript yet.";
    case IntentError::noSound:
        return russian ? "У этого приложения сейчас нет звука для расшифровки."
                       : "That app has no sound to transcribe right now.";
    case IntentError::notReady: return russian ? "Сначала откройте Murmelo." : "Open Murmelo first.";
    }
    return {};
}

} // namespace murmelo

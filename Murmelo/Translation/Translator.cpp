/*
 * Translates rows in batches, one pair session at a time, and answers the page's questions about
 * languages and pairs. A request is planned into groups by source language, with detection for
 * rows whose language is unknown. It then advances by steps: each sends one batch, and that
 * batch's outcome starts the next. Sessions are kept by pair key and limited by a pool that names
 * the ones to stop. Stopping everything raises the epoch, by which requests already under way
 * notice that they must send no more.
 */
#include "Murmelo/Translation/Translator.h"

#include "MurmeloCore/Translation/TranslationCatalogue.h"
#include "Platform/Foundation/Text.h"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace murmelo {

using Json = nlohmann::json;

// Progress of one request, shared by the callbacks of its batches so that it outlives the call
// that started it.
struct Translator::Run {
    // The translator's epoch at the start; a different value later means stopAll() has run since.
    unsigned long epoch = 0;
    std::string target;
    Results results;
    std::vector<TranslationPlan::SourceGroup> groups;
    size_t group = 0;
    // True while `batches` belongs to the current group; false makes step() check the pair and
    // split the group first.
    bool batched = false;
    std::vector<std::vector<TranslationRow>> batches;
    // Index of the next batch to send, not of the one running.
    size_t batch = 0;
    std::function<void(Results)> done;
};

// Reduces the session's error kinds to the three failures from which a skip reason is made.
// Time-outs and stops count as `other`.
TranslationFailure classify(const TranslationError& error) {
    using K = TranslationError::Kind;
    switch (error.kind) {
    case K::unableToIdentify:
    case K::nothingToTranslate: return TranslationFailure::unidentified;
    case K::unsupportedSource:
    case K::unsupportedTarget:
    case K::unsupportedPairing: return TranslationFailure::unsupported;
    case K::timeout:
    case K::stopped:
    case K::other: return TranslationFailure::other;
    }
    return TranslationFailure::other;
}

bool Translator::available(const std::optional<std::string>& modeOverride) {
    return resolve(TranslationMode::hostWindow, modeOverride) != TranslationMode::off;
}

std::string Translator::selftest(const std::optional<std::string>& modeOverride) {
    return available(modeOverride) ? "available" : "off";
}

// Gives a language's name in that language with a capital first letter: "fr" gives "français" from
// ICU and "Français" here. Whenever a conversion fails, the code itself is returned.
std::string Translator::ownName(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    uloc_forLanguageTag(code.c_str(), locale, sizeof locale, nullptr, &status);
    if (U_FAILURE(status) || !*locale) return code;
    UChar name[256] = {};
    status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayName(locale, locale, name, 255, &status);
    // This warning means that ICU fell back to its default data, so the name would not be in the
    // wanted language.
    if (U_FAILURE(status) || length <= 0 || status == U_USING_DEFAULT_WARNING) return code;
    char out[1024] = {};
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out, sizeof out - 1, &written, name, length, &status);
    if (U_FAILURE(status)) return code;
    std::u32string points = platform::foundation::codePoints(std::string_view(out, size_t(written)));
    if (points.empty()) return code;
    // Works on code points, not bytes, because a first letter such as "č" takes two bytes in
    // UTF-8.
    points[0] = char32_t(u_toupper(UChar32(points[0])));
    return platform::foundation::utf8(points);
}

Translator::Translator(Token, Services services) : services_(std::move(services)) {
    download_ = LanguageDownload::make(
        services_.main, services_.prompt, services_.fetch, [query = services_.query](const std::string& s, const std::string& t) {
            return query && query(s, t) == TranslationPairStatus::installed;
        });
}

std::shared_ptr<Translator> Translator::make(Services services) {
    // Checked here because the download and the sessions are built around this executor.
    if (!services.main) throw std::invalid_argument("Translator needs a main executor");
    return std::make_shared<Translator>(Token{}, std::move(services));
}

void Translator::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

TranslationPairStatus Translator::pairStatus(const std::string& source, const std::string& target) {
    const std::string key = pairKey(source, target);
    // Only the installed state is remembered. Other states are asked for again each time, so a
    // pair that has since been installed is noticed. A job time-out drops the pair's entry, and
    // stopAll() drops them all.
    if (installed_.contains(key)) return TranslationPairStatus::installed;
    const auto status = services_.query ? services_.query(source, target) : TranslationPairStatus::unsupported;
    if (status == TranslationPairStatus::installed) installed_.insert(key);
    return status;
}

Json Translator::languages(const std::optional<std::string>& source) {
    const auto codes = services_.supportedCodes ? services_.supportedCodes() : std::vector<std::string>{};
    const auto preferred = services_.preferredLanguage ? services_.preferredLanguage() : std::nullopt;
    Json out = Json::array();
    for (const auto& code : TranslationPlan::languageList(codes, preferred)) {
        std::string status = "supported";
        // Without a source no pair can be checked, so each language is listed as supported. With
        // one, the source language itself counts as installed, since it needs no model.
        if (source && !source->empty()) {
            if (TranslationPlan::isSame(*source, code) ||
                pairStatus(TranslationPlan::whisperToLocale(*source), code) == TranslationPairStatus::installed)
                status = "installed";
        }
        out.push_back({{"code", code}, {"status", status}});
    }
    return out;
}

std::string Translator::status(const std::string& source, const std::string& target) {
    if (TranslationPlan::isSame(source, target)) return "installed";
    return std::string(rawValue(pairStatus(TranslationPlan::whisperToLocale(source), target)));
}

// Chooses which language the download prompt names. For "de" to "fr", if another supported
// language such as "en" already has an installed pair into "fr", the source is the new part and
// "Deutsch" is named; otherwise it is "Français".
std::string Translator::nameToDownload(const std::string& source, const std::string& target) {
    if (pairStatus(source, target) == TranslationPairStatus::installed) return ownName(target);
    const auto codes = services_.supportedCodes ? services_.supportedCodes() : std::vector<std::string>{};
    for (const auto& code : codes) {
        if (code == target || TranslationPlan::isSame(code, source)) continue;
        if (pairStatus(code, target) == TranslationPairStatus::installed) return ownName(source);
    }
    return ownName(target);
}

void Translator::prepare(const std::string& source, const std::string& target, std::function<void(bool)> done) {
    // In this mode the user is sent to the settings and the answer is false at once, with no
    // download started.
    if (services_.download == TranslationDownload::settings) {
        if (services_.openLanguageSettings) services_.openLanguageSettings();
        done(false);
        return;
    }
    const std::string mapped = TranslationPlan::whisperToLocale(source);
    download_->run(mapped, target, nameToDownload(mapped, target), services_.russian, std::move(done));
}

// None when there is no recognizer or when the detection rule does not accept its guess; run()
// then skips the row.
std::optional<std::string> Translator::detect(const std::string& text) {
    if (!services_.recognize) return std::nullopt;
    auto [dominant, probability] = services_.recognize(text);
    return TranslationDetection::language(text, dominant, probability);
}

// Plans twice: first with the languages the rows carry, then with those detected for the unknown
// rows. The two plans are merged before the first step.
void Translator::run(const TranslationPlan::Request& request, std::function<void(Results)> done) {
    auto run = std::make_shared<Run>();
    run->epoch = epoch_;
    run->target = request.target;
    run->done = std::move(done);

    auto first = TranslationPlan::plan(request.rows, request.target);
    std::vector<TranslationRow> detected;
    for (const auto& row : first.unknown) {
        if (auto lang = detect(row.text)) {
            detected.push_back({row.id, row.text, *lang});
        } else {
            // A row whose language cannot be told is reported as `same`, like one already in the
            // target language.
            run->results.insert_or_assign(row.id, TranslatedRow::skipped(row.id, TranslationSkip::same));
        }
    }
    auto second = TranslationPlan::plan(detected, request.target);
    first.same.insert(first.same.end(), second.same.begin(), second.same.end());
    for (auto& group : second.groups) {
        // Groups with the same source are joined so that they share batches. Two rows marked "de"
        // and one detected as "de" become one group of three, the detected row last.
        auto existing = std::find_if(first.groups.begin(), first.groups.end(),
                                     [&](const TranslationPlan::SourceGroup& g) { return g.source == group.source; });
        if (existing != first.groups.end()) {
            existing->rows.insert(existing->rows.end(), group.rows.begin(), group.rows.end());
        } else {
            first.groups.push_back(std::move(group));
        }
    }
    for (const auto& id : first.same) run->results.insert_or_assign(id, TranslatedRow::skipped(id, TranslationSkip::same));
    run->groups = std::move(first.groups);
    step(run);
}

// Moves on until one batch has been sent or nothing is left. The loop passes over groups that
// cannot be translated and groups that are done; the outcome callback calls this again for the
// next batch.
void Translator::step(const std::shared_ptr<Run>& run) {
    while (run->group < run->groups.size()) {
        const auto& group = run->groups[run->group];
        if (!run->batched) {
            const auto status = pairStatus(group.source, run->target);
            // A status that gives a skip reason settles the whole group without a session.
            if (auto reason = TranslationPlan::reason(status)) {
                for (const auto& row : group.rows)
                    run->results.insert_or_assign(row.id, TranslatedRow::skipped(row.id, *reason, group.source));
                ++run->group;
                continue;
            }
            run->batches = TranslationPlan::batches(group.rows, TranslationPlan::batchCount, TranslationPlan::batchChars);
            run->batched = true;
            run->batch = 0;
        }
        if (run->batch >= run->batches.size()) {
            ++run->group;
            run->batched = false;
            continue;
        }
        // After stopAll() no further batch is sent. The request ends with the results so far, and
        // rows not yet reached have no entry.
        if (epoch_ != run->epoch) break;
        // The index moves on before the call, because runBatch() may call back at once when there
        // is no session, and that callback enters step() again.
        auto rows = run->batches[run->batch++];
        const std::string source = group.source;
        runBatch(rows, source, run->target,
                 [weak = weak_from_this(), run, rows, source](TranslationOutcome outcome) {
                     if (auto* answers = std::get_if<std::vector<TranslationAnswer>>(&outcome)) {
                         for (const auto& answer : *answers) {
                             // An answer without an id cannot be matched to a row, and one that
                             // clean() rejects leaves no entry.
                             if (!answer.id) continue;
                             if (auto text = TranslationPlan::clean(answer.text, run->target))
                                 run->results.insert_or_assign(*answer.id, TranslatedRow::translated(*answer.id, *text));
                         }
                     } else {
                         const auto reason = TranslationPlan::reason(classify(std::get<TranslationError>(outcome)));
                         for (const auto& row : rows) {
                             // Results that are already there are kept; the error fills in only
                             // the rows of this batch that have none.
                             if (!run->results.contains(row.id))
                                 run->results.emplace(row.id, TranslatedRow::skipped(row.id, reason, source));
                         }
                     }
                     if (auto self = weak.lock()) self->step(run);
                     else run->done(std::move(run->results));
                 });
        return;
    }
    run->done(std::move(run->results));
}

void Translator::runBatch(const std::vector<TranslationRow>& rows, const std::string& source, const std::string& target,
                          std::function<void(TranslationOutcome)> done) {
    auto session = this->session(source, target);
    if (!session) {
        // Called before this method returns, unlike the outcome of a session that posts its
        // answer.
        done(TranslationError{TranslationError::Kind::stopped, "no session for the pair"});
        return;
    }
    const std::string key = pairKey(source, target);
    const size_t count = rows.size();
    std::weak_ptr<PairSession> weakSession = session;
    session->run(rows, [weak = weak_from_this(), weakSession, key, count, done = std::move(done)](TranslationOutcome outcome) {
        auto* error = std::get_if<TranslationError>(&outcome);
        auto self = weak.lock();
        if (self && error && error->kind == TranslationError::Kind::timeout) {
            // Forgets that the pair is installed, so the next check asks the query again.
            self->installed_.erase(key);
            auto found = self->hosts_.find(key);
            auto session = weakSession.lock();
            // Stops the session only if it is still the one listed for the pair; a newer one under
            // the same key is left running. This comes before `done`, which can go on to the next
            // batch and must not be given the timed-out session.
            if (found != self->hosts_.end() && session && found->second == session) self->stopHost(key);
            self->log("translate: a job of " + std::to_string(count) + " rows got no answer in " +
                      std::to_string(int(TranslationPlan::jobTimeoutSec)) + " s, its session stopped");
        }
        done(std::move(outcome));
    });
}

std::shared_ptr<PairSession> Translator::session(const std::string& source, const std::string& target) {
    const std::string key = pairKey(source, target);
    // Marks the pair as used and stops the sessions the pool gives up for it, before a new one is
    // made.
    for (const auto& evicted : pool_.use(key)) {
        if (evicted == key) continue;
        stopHost(evicted);
    }
    // A session that has stopped itself may still be listed; it is passed over here and replaced
    // below.
    if (auto found = hosts_.find(key); found != hosts_.end() && found->second->alive()) return found->second;
    if (!services_.makeSession) return nullptr;
    auto made = services_.makeSession(source, target);
    if (!made) return nullptr;
    hosts_[key] = made;
    return made;
}

// Takes the session out of the map before stopping it, so hosts_ no longer offers it while stop()
// runs. `key` must not refer to the map's own entry, as it is used again after the erase.
void Translator::stopHost(const std::string& key) {
    auto found = hosts_.find(key);
    if (found != hosts_.end()) {
        auto session = found->second;
        hosts_.erase(found);
        session->stop();
    }
    pool_.remove(key);
}

void Translator::stopAll() {
    // Raised before any session is stopped, so the stopped outcomes find the new epoch and their
    // requests send no further batch.
    ++epoch_;
    installed_.clear();
    for (const auto& key : pool_.removeAll()) stopHost(key);
    // Catches sessions the pool did not list. The keys are copied first because stopHost() erases
    // from hosts_, which would upset a loop over it.
    std::vector<std::string> rest;
    for (const auto& [key, session] : hosts_) rest.push_back(key);
    for (const auto& key : rest) stopHost(key);
    download_->finish(false);
}

} // namespace murmelo

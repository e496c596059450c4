/*
 * Runs one download at a time and answers each caller waiting on it. run() queues the caller, and
 * the first one opens the prompt and starts the fetch. Cancel, the fetch result and outside
 * callers end in finish(), which resets the state and then calls the waiters. A generation number
 * ties callbacks to the download that created them.
 */
#include "Murmelo/Translation/LanguageDownload.h"

#include "MurmeloCore/Translation/TranslationCatalogue.h"
#include "MurmeloCore/Translation/TranslationPlan.h"

namespace murmelo {

LanguageDownload::LanguageDownload(Token, std::shared_ptr<MainExecutor> main, std::shared_ptr<DownloadPrompt> prompt,
                                   Fetch fetch, Installed installed)
    : main_(std::move(main)), prompt_(std::move(prompt)), fetch_(std::move(fetch)), installed_(std::move(installed)) {}

std::shared_ptr<LanguageDownload> LanguageDownload::make(std::shared_ptr<MainExecutor> main,
                                                         std::shared_ptr<DownloadPrompt> prompt, Fetch fetch,
                                                         Installed installed) {
    // The object must be owned by a shared_ptr, because run() relies on weak_from_this(). The
    // private Token keeps outside code from constructing it any other way.
    return std::make_shared<LanguageDownload>(Token{}, std::move(main), std::move(prompt), std::move(fetch),
                                              std::move(installed));
}

DownloadPrompt::Texts LanguageDownload::texts(const std::string& name, bool russian) {
    const std::string size = std::to_string(TranslationCatalogue::approximateMegabytes);
    if (russian) {
        return {"Язык перевода",
                "Murmelo скачает " + name + " (около " + size +
                    " МБ). После этого перевод работает на этом компьютере без интернета.",
                "Отмена"};
    }
    return {"Translation language",
            "Murmelo will download " + name + " (about " + size +
                " MB). The translation then works on this computer without the internet.",
            "Cancel"};
}

void LanguageDownload::run(const std::string& source, const std::string& target, const std::string& name, bool russian,
                           std::function<void(bool)> done) {
    // Queued before the open check, so index 0 is the caller that opened the download; finish()
    // depends on that order.
    waiters_.push_back({source, target, std::move(done)});
    if (open_) {
        if (prompt_) prompt_->raise();
        return;
    }
    open_ = true;
    const unsigned generation = ++generation_;
    std::weak_ptr<LanguageDownload> weak = weak_from_this();
    if (prompt_) {
        prompt_->show(texts(name, russian), [weak, generation] {
            auto self = weak.lock();
            if (self && self->generation_ == generation) self->finish(false);
        });
    }
    // The completion may arrive on a worker thread, so it holds its own copy of the executor and
    // touches this object only inside the posted task. A destroyed object or a changed generation
    // drops the result.
    cancel_ = fetch_ ? fetch_(source, target,
                              [weak, generation, main = main_](bool ok) {
                                  main->post([weak, generation, ok] {
                                      auto self = weak.lock();
                                      if (self && self->generation_ == generation) self->finish(ok);
                                  });
                              })
                     : std::function<void()>{};
    if (!fetch_) finish(false);
}

void LanguageDownload::finish(bool ok) {
    if (!open_) return;
    open_ = false;
    // Invalidates callbacks still on their way: a download started as generation 1 leaves 2 here,
    // so its late result no longer matches.
    ++generation_;
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    if (!ok && cancel) cancel();
    if (prompt_) prompt_->close();
    // The list is moved out first, so a waiter that calls run() again starts a new download
    // instead of changing the list being walked.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (size_t i = 0; i < waiters.size(); ++i) {
        const auto& w = waiters[i];
        const bool samePair = TranslationPlan::isSame(w.source, waiters[0].source) &&
                              TranslationPlan::isSame(w.target, waiters[0].target);
        // If the opener asked for en-ru and a joined caller for en-de, a successful download
        // answers true to the first, while the second gets what installed_ says about en-de, or
        // false without that function.
        const bool answer = i == 0 || samePair ? ok : (installed_ && installed_(w.source, w.target));
        w.done(answer);
    }
}

} // namespace murmelo

#pragma once
// Getting a language pair onto this computer: a prompt tells the user what is downloaded while the
// pair's model is fetched and converted; its Cancel button, or a stop, ends it with false. At most
// one is open; a request made while it is open brings it forward and waits for it to close. The
// request that opened it gets the download's outcome; a joined request gets whether its own pair
// is installed once the prompt has closed (a joined request for another pair is not told true for a
// pair that was never prepared).
//
// Thread contract: main thread; the download reports from its worker through the main executor.
#include "Murmelo/Shared/MainExecutor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmelo {

// The prompt as the user sees it: on Linux a card on the page (TranslationCommands), in tests a fake.
class DownloadPrompt {
public:
    struct Texts {
        std::string title, text, cancel;
    };
    virtual ~DownloadPrompt() = default;
    virtual void show(const Texts& texts, std::function<void()> onCancel) = 0;
    virtual void raise() = 0;
    virtual void close() = 0;
};

class LanguageDownload : public std::enable_shared_from_this<LanguageDownload> {
public:
    // Starts the download of a pair on a worker; `done` may run on any thread, once. Returns what
    // cancels it.
    using Fetch = std::function<std::function<void()>(const std::string& source, const std::string& target,
                                                      std::function<void(bool ok)> done)>;
    // Whether a pair is installed now (asked without the translator's memory).
    using Installed = std::function<bool(const std::string& source, const std::string& target)>;

    static std::shared_ptr<LanguageDownload> make(std::shared_ptr<MainExecutor> main, std::shared_ptr<DownloadPrompt> prompt,
                                                  Fetch fetch, Installed installed);

    static DownloadPrompt::Texts texts(const std::string& languageName, bool russian);

    void run(const std::string& source, const std::string& target, const std::string& languageName, bool russian,
             std::function<void(bool)> done);
    // Ends the open prompt with this outcome; nothing when none is open.
    void finish(bool ok);
    bool open() const { return open_; }

    struct Waiter {
        std::string source, target;
        std::function<void(bool)> done;
    };

private:
    struct Token {};

public:
    LanguageDownload(Token, std::shared_ptr<MainExecutor> main, std::shared_ptr<DownloadPrompt> prompt, Fetch fetch,
                     Installed installed);

private:
    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<DownloadPrompt> prompt_;
    Fetch fetch_;
    Installed installed_;
    bool open_ = false;
    unsigned generation_ = 0;
    std::function<void()> cancel_;
    std::vector<Waiter> waiters_;
};

} // namespace murmelo

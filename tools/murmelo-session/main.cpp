// murmelo-session (--app ID | --system) [--mic] [--language CODE ...] [--model FOLDER]
//
// Runs one live session from the terminal and prints its page events as JSON lines until Ctrl-C,
// then stops it and waits for the engine's last rows. The library is a stand-in that prints what
// it would store; there is no cloud here.
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Platform/Foundation/BaseDirectories.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <future>
#include <iostream>
#include <mutex>

using namespace murmelo;

namespace {

// Held for one line at a time, so session events and library lines from different threads do not
// mix.
std::mutex outputLock;

void print(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::cout << line << std::endl;
}

// Answers the session's library calls by printing them and keeps nothing. The fixed id is enough
// because the process runs a single session.
class PrintingLibrary final : public Transcripts {
public:
    std::string beginLive(const AppRef& app, const std::string& engine, const std::vector<std::string>&, bool mic,
                          Date) override {
        print(nlohmann::json{{"library", "begin"}, {"app", app.id}, {"name", app.name}, {"engine", engine}, {"mic", mic}}.dump());
        return "terminal";
    }
    void add(const Row& row, const std::string&) override {
        // Rows that may still change are skipped, so only final ones show up as stored.
        if (row.final) print(nlohmann::json{{"library", "add"}, {"row", row.json()}}.dump());
    }
    void end(const std::string& id) override { print(nlohmann::json{{"library", "end"}, {"id", id}}.dump()); }
    void close(const std::string& id) override { print(nlohmann::json{{"library", "close"}, {"id", id}}.dump()); }
};

// Reports no refusal whatever it is told, so an earlier one cannot influence the session.
class NoRefusals final : public RefusalMemory {
public:
    std::optional<CloudRefusal> live() const override { return std::nullopt; }
    void note(std::optional<ErrorCode>, bool) override {}
};

} // namespace

int main(int argc, char** argv) {
    // Reads the usual state folder first, then points the variable at a subfolder of it, so code
    // that looks it up later in this process stays apart from the program's own state. It comes
    // before any thread is made because setenv must not run while another thread reads the
    // environment.
    setenv("XDG_STATE_HOME", (platform::foundation::stateHome() / "murmelo-session").c_str(), 1);

    CLI::App cli{"Runs a live session and prints its page events as JSON lines until interrupted."};
    std::string appId, model;
    bool system = false, mic = false;
    std::vector<std::string> languages;
    auto* appOption = cli.add_option("--app", appId, "Application id (see murmelo-capture --list)");
    auto* systemOption = cli.add_flag("--system", system, "The whole system's sound");
    appOption->excludes(systemOption);
    cli.add_flag("--mic", mic, "Also the microphone");
    cli.add_option("--language", languages, "A language the speech is in (repeatable)");
    cli.add_option("--model", model, "A model folder (default: the program's own model)");
    CLI11_PARSE(cli, argc, argv);
    // The parser already refuses both options together; this catches neither being given.
    if (!system && appId.empty()) {
        std::cerr << "name --app ID or --system\n";
        return 2;
    }

    // sigwait below needs these signals blocked in every thread. A thread without the block would
    // receive Ctrl-C with its default action and end the process before the session could be
    // stopped.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr); // every thread made from here on inherits it

    Session::Services services;
    services.library = std::make_shared<PrintingLibrary>();
    services.refusals = std::make_shared<NoRefusals>();
    if (model.empty()) {
        services.model = std::make_shared<SharedWhisperModel>(WhisperModel::shared());
    } else {
        services.model = std::make_shared<FolderModel>(model);
    }
    services.capture = std::make_shared<SoundServerCapture>();
    auto session = Session::make(std::move(services));

    std::promise<void> finished;
    // A promise may be set only once and a second set_value throws, so the flag guards against a
    // repeated callback.
    std::once_flag once;
    // Both callbacks are in place before start(), so events sent while starting are printed too.
    session->emit = [](const nlohmann::json& event) { print(event.dump()); };
    session->onEngineFinished = [&](Session::State, bool still) {
        // A call with `still` set does not count as the end, and the wait at the bottom goes on.
        if (!still) std::call_once(once, [&] { finished.set_value(); });
    };
    session->setRecognition("local");

    try {
        session->start({system ? "system" : appId, mic, languages});
    } catch (const SessionError& error) {
        print(nlohmann::json{{"type", "error"}, {"code", rawValue(error.code)}, {"detail", error.detail.value_or("")}, {"fatal", true}}.dump());
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    // start() can return without throwing and yet leave the session not live. Leaving here avoids
    // waiting for a signal with nothing running.
    if (session->currentStatus()["state"] != "live") return 1;

    int signal = 0;
    // Sleeps until one of the two signals comes. One that arrived during start() is still pending
    // and is taken at once.
    sigwait(&interrupt, &signal);
    session->stop();
    // The record closes when the engine has finished or after its limit.
    finished.get_future().wait();
    return 0;
}

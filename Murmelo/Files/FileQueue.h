#pragma once
// The file queue: files handed to the program become library records and are transcribed one at a
// time. Each given file is inspected and placed (resumed from an earlier record of the same content,
// recognised as done before, or opened as a new record); the first job runs when no live session
// runs or finishes and the model is ready; every reported window goes to the library and the page;
// the outcome closes the job, pauses it or retries it; at quit every job's progress is saved.
//
// Thread contract: a main-thread object. Every operation is called on the main thread, and every
// callback of the hooks and the runtime is called there, except the runtime's blocking work, which
// runs through `spawn` on a worker: inspecting a file and listing the library, waiting for the
// model, and a transcriber's run. Their results come back through `post`. Work posted or spawned
// holds the queue weakly, so hold the queue by std::shared_ptr (make()).
//
// To the page (through hooks.send): {"type": "fileJob", "job"} whenever a job's snapshot changes,
// {"type": "fileRead", "name"} around inspecting a file that must first be downloaded, {"type":
// "error", "code", "fatal": false, "detail"} for a refused file; and each row through hooks.sendRow
// as {"type": "row", "row", "session"}.
#include "Murmelo/Files/FileDecoder.h"
#include "Murmelo/Files/FileIntake.h"
#include "Murmelo/Files/FileTranscriber.h"
#include "MurmeloCore/Files/EtaEstimator.h"
#include "MurmeloCore/Files/FileJob.h"
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Shared/Row.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelo {

// What the queue needs of the library facade: the file records' operations. Called on the main
// thread (list() on a worker); each enqueues its work on the library's own queue and returns, but
// continueFile, which waits for the reopened record's row count (the rows before its saved second
// that it keeps), and endFilesNow, which returns once the library has saved every pair.
class FileQueueLibrary {
public:
    struct Page {
        std::vector<LibraryMeta> entries;
        int64_t total = 0;
    };

    virtual ~FileQueueLibrary() = default;
    virtual std::string beginFile(const FileRef& file, const std::string& title, const std::vector<std::string>& languages) = 0;
    virtual int64_t continueFile(const std::string& id) = 0;
    virtual void add(const Row& row, const std::string& id) = 0;
    virtual void setProgress(const std::string& id, double sec) = 0;
    virtual void endFile(const std::string& id, LibraryStatus status) = 0;
    virtual void endFilesNow(const std::vector<std::pair<std::string, double>>& progress) = 0;
    // Newest first. Blocking: called on a worker.
    virtual Page list(int64_t offset, int64_t limit) = 0;
};

// Keeps the machine from idling while a file is transcribed; a held token is the inhibition.
class IdleInhibitor {
public:
    class Token {
    public:
        virtual ~Token() = default;
    };
    virtual ~IdleInhibitor() = default;
    // None when it cannot be had (the failure is logged by the inhibitor).
    virtual std::unique_ptr<Token> inhibit(const std::string& why) = 0;
};

class FileQueue : public std::enable_shared_from_this<FileQueue> {
public:
    enum class Origin { menuBarDrop, popoverDrop, services, openWith, openPanel, again };

    struct Reveal {
        std::optional<std::string> record; // none: the live view
        static Reveal live() { return {}; }
        static Reveal of(std::string id) { return {std::move(id)}; }
        friend bool operator==(const Reveal&, const Reveal&) = default;
    };

    struct Hooks {
        std::function<void(const nlohmann::json&)> send;
        std::function<void(const nlohmann::json&)> sendRow;
        std::function<std::vector<std::string>()> languages;
        std::function<void()> runningChanged;
        std::function<void()> show;
        std::function<void(const Reveal&, bool liveBusy)> reveal;
        std::function<bool()> visible;
        std::function<void(const std::string& text, double seconds, std::function<void()> action)> hint;
    };

    // A repeating timer; stops when dropped.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    struct Runtime {
        std::shared_ptr<FileQueueLibrary> library;
        std::function<bool()> supported;
        std::function<bool()> modelReady;
        // Blocking, on a worker: makes the model ready; whether it is.
        std::function<bool()> loadModel;
        std::function<bool(const std::string& url)> needsDownload;
        std::function<std::unique_ptr<FileTranscriber>(const std::string& url, int64_t fromSample,
                                                       const std::vector<std::string>& languages,
                                                       std::shared_ptr<FileStaysHere> stay)>
            transcriber;
        std::function<bool()> cloud;
        std::function<bool()> online;
        std::function<std::chrono::system_clock::time_point()> now;
        // The system uptime in seconds.
        std::function<double()> uptime;
        // Intake: absent members take FileIntake's own.
        std::function<bool(const std::string& url)> isSupported;
        std::function<FileIntake::Info(const std::string& url)> inspect;
        // The loop: post to the main thread, run blocking work on a worker, repeat on the main thread.
        std::function<void(std::function<void()>)> post;
        std::function<void(std::function<void()>)> spawn;
        std::function<std::unique_ptr<Timer>(double seconds, std::function<void()> tick)> every;
        std::shared_ptr<IdleInhibitor> inhibitor; // may be null
        std::function<void(std::string_view)> log; // absent: mrmLog
    };

    // The program's decoder choice for Runtime::transcriber, taken each time a run is built (a run
    // keeps its decoder): while files go to the hosted service, the job's cloud decoder over windows
    // of up to 120 s without the Whisper clean-up (the cloud decoder cleans what it decodes here);
    // otherwise the local decoder over windows of up to 30 s with it. Absent members: the program's
    // own (CloudFileDecoder::cloudFiles; CloudFileDecoder over the shared model and LocalFileDecoder;
    // LocalFileDecoder; MediaSampleSource; mrmLog).
    struct DecoderChoice {
        std::function<bool()> cloud;
        std::function<std::shared_ptr<FileDecoder>(std::shared_ptr<FileStaysHere> stay)> cloudDecoder;
        std::function<std::shared_ptr<FileDecoder>()> localDecoder;
        std::function<std::unique_ptr<FileSampleSource>(const std::string& url, int64_t fromSample)> open;
        FileTranscriber::Log log;
    };
    static decltype(Runtime::transcriber) chooseDecoder(DecoderChoice choice = {});

    struct Job {
        Job(std::string id, FileIntake::Info info, std::vector<std::string> languages, int64_t fromSample, bool hadRows)
            : id(std::move(id)), info(std::move(info)), languages(std::move(languages)), fromSample(fromSample), hadRows(hadRows) {}
        std::string id;
        FileIntake::Info info;
        std::vector<std::string> languages;
        int64_t fromSample = 0;
        bool hadRows = false;
        FilePhase phase = FilePhase::queued;
        std::optional<double> etaSec;
        bool readerRetried = false;
        bool askedForModel = false;
        std::shared_ptr<FileStaysHere> stay = std::make_shared<FileStaysHere>();
    };

    static constexpr double modelWaitSec = 2.0;
    static constexpr double saveEverySec = 2.0;
    static constexpr double eventEverySec = 0.25;
    static constexpr double hintSec = 6.0;

    static std::shared_ptr<FileQueue> make(Hooks hooks, Runtime runtime);
    ~FileQueue();
    FileQueue(const FileQueue&) = delete;
    FileQueue& operator=(const FileQueue&) = delete;

    void add(const std::vector<std::string>& urls, Origin origin);
    void cancel(const std::string& id);
    bool again(const std::string& id);
    void setLiveBusy(bool busy);
    void appWillTerminate();

    const std::vector<std::shared_ptr<Job>>& jobs() const { return jobs_; }
    bool isRunning() const { return running_.has_value(); }
    double heldCheckSec = 30;

    static std::string_view rawValue(Origin origin);

private:
    struct Running {
        std::shared_ptr<Job> job;
        std::shared_ptr<FileTranscriber> transcriber;
    };
    struct Held {
        FileError error;
        std::chrono::system_clock::time_point at;
    };
    struct Batch {
        std::vector<std::string> urls;
        Origin origin;
    };
    // What a worker learned about one file of a batch.
    struct Inspected {
        std::string url;
        std::string name;
        std::optional<FileIntake::Info> info;
        std::optional<FileError> refusal;
        std::vector<LibraryMeta> records;
    };

    FileQueue(Hooks hooks, Runtime runtime);

    void log(const std::string& line) const;
    void post(std::function<void(FileQueue&)> work);
    void drainIntake();
    void takeNext(Batch batch, size_t index, bool revealed);
    Inspected inspectOne(const std::string& url, bool forceNew) const;
    void refuse(FileError error, const std::optional<std::string>& name);
    std::string place(const FileIntake::Info& info, const std::vector<LibraryMeta>& records, bool forceNew);
    void enqueue(std::shared_ptr<Job> job);
    FileJobState state(const Job& job, int position) const;
    void send(const FileJobState& state);
    void sendAll();

    void pump();
    void release();
    void waitWhileHeld();
    bool heldOver(const Held& held) const;
    void waitForModel(const std::shared_ptr<Job>& job);
    void start(const std::shared_ptr<Job>& job);
    void opened(const std::string& id);
    void window(const std::string& id, const std::vector<Row>& rows, int64_t done, bool decoded);
    void finish(const std::string& id, const FileTranscriber::Outcome& outcome);
    void close(const std::shared_ptr<Job>& job, FilePhase phase, std::optional<FileError> error);
    void updateActivity();
    std::shared_ptr<Job> findJob(const std::string& id) const;

    Hooks hooks_;
    Runtime runtime_;
    std::vector<std::shared_ptr<Job>> jobs_;
    std::vector<Batch> pending_;
    bool intake_ = false;
    std::optional<Running> running_;
    bool liveBusy_ = false;
    std::map<std::string, std::string> offered_;
    std::unique_ptr<IdleInhibitor::Token> activity_;
    EtaEstimator eta_;
    std::optional<std::string> etaJob_;
    std::unique_ptr<Timer> modelWait_;
    std::optional<Held> held_;
    std::unique_ptr<Timer> heldWait_;
    double lastEvent_ = 0;
    double lastSaved_ = 0;
    std::map<std::string, FileJobState> sent_;
    bool terminated_ = false;
};

} // namespace murmelo

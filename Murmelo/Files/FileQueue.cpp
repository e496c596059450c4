/*
 * Takes files in, matches them against the library and transcribes them one at a time, front of
 * the list first. Slow work (inspection, model loading, the transcriber's run) goes to
 * runtime_.spawn, and its results come back through post, which is where the queue's state
 * changes. pump is the central step: it decides whether the front job may start, and it is called
 * after whatever could change that answer. A job stays in jobs_ while it runs or is paused, and
 * close is what takes it out in normal running. Audio positions are counted in samples at 16000
 * per second and turned into seconds for the library and the page.
 */
#include "Murmelo/Files/FileQueue.h"

#include "Murmelo/Cloud/CloudFileDecoder.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/L10n.h"
#include "MurmeloCore/Files/FileMatch.h"
#include "MurmeloCore/Files/FileNames.h"
#include "MurmeloCore/Files/WindowCutter.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace murmelo {

namespace {

// Cuts towards zero, so 12.9 becomes "12". Infinity and NaN are caught first because converting
// them to an integer is undefined.
std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
}

// A URI is turned into its path before the cut, so percent escapes do not show in the name.
std::string lastComponent(const std::string& url) {
    const std::string path = FileIntake::pathURL(url).value_or(url);
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string_view FileQueue::rawValue(Origin origin) {
    switch (origin) {
    case Origin::menuBarDrop: return "menuBarDrop";
    case Origin::popoverDrop: return "popoverDrop";
    case Origin::services: return "services";
    case Origin::openWith: return "openWith";
    case Origin::openPanel: return "openPanel";
    case Origin::again: return "again";
    }
    return "";
}

// The queue must be owned by a shared_ptr from the start: post and the worker callbacks rely on
// weak_from_this, which gives an empty pointer otherwise, and their work would be dropped.
std::shared_ptr<FileQueue> FileQueue::make(Hooks hooks, Runtime runtime) {
    return std::shared_ptr<FileQueue>(new FileQueue(std::move(hooks), std::move(runtime)));
}

// Fills in defaults for these four. Others, such as post, spawn, every, uptime, library and
// transcriber, are called without a check and must be set by whoever makes the queue.
FileQueue::FileQueue(Hooks hooks, Runtime runtime) : hooks_(std::move(hooks)), runtime_(std::move(runtime)) {
    if (!runtime_.isSupported) runtime_.isSupported = [](const std::string& url) { return FileIntake::isSupported(url); };
    if (!runtime_.inspect) runtime_.inspect = [](const std::string& url) { return FileIntake::inspect(url); };
    if (!runtime_.now) runtime_.now = [] { return std::chrono::system_clock::now(); };
    if (!runtime_.online) runtime_.online = [] { return true; };
}

FileQueue::~FileQueue() = default;

void FileQueue::log(const std::string& line) const {
    if (runtime_.log) {
        runtime_.log(line);
    } else {
        mrmLog(line);
    }
}

// The queue is looked up when the work runs, not when it is posted. Work that arrives after the
// queue is gone or has terminated is dropped, so handlers need not test for either.
void FileQueue::post(std::function<void(FileQueue&)> work) {
    std::weak_ptr<FileQueue> weak = weak_from_this();
    runtime_.post([weak, work = std::move(work)] {
        if (auto queue = weak.lock(); queue && !queue->terminated_) work(*queue);
    });
}

// ---- intake and placement

void FileQueue::add(const std::vector<std::string>& urls, Origin origin) {
    if (terminated_) return;
    std::vector<std::string> kept;
    for (const auto& url : urls) {
        if (FileIntake::pathURL(url)) kept.push_back(url);
    }
    if (kept.empty()) return;
    log("file: " + std::to_string(kept.size()) + " file(s) from " + std::string(rawValue(origin)));
    // A newly given file lifts the hold without asking whether the network is back. The pump here
    // starts the files that were already waiting; the new ones still have to pass intake.
    if (held_) {
        log("file: a file was given, the queue goes on");
        release();
        pump();
    }
    if (origin != Origin::again && hooks_.show) hooks_.show();
    pending_.push_back({std::move(kept), origin});
    // Keeps a single intake chain going. A batch added while another is being worked through just
    // waits in pending_, and takeNext comes back to drainIntake when its batch is done.
    if (!intake_) {
        intake_ = true;
        post([](FileQueue& queue) { queue.drainIntake(); });
    }
}

void FileQueue::drainIntake() {
    if (pending_.empty()) {
        intake_ = false;
        return;
    }
    Batch batch = std::move(pending_.front());
    pending_.erase(pending_.begin());
    // On an unsupported machine the whole batch is refused with one message, and the next batch is
    // looked at.
    if (runtime_.supported && !runtime_.supported()) {
        refuse(FileError(FileError::Case::appleSilicon), std::nullopt);
        drainIntake();
        return;
    }
    takeNext(std::move(batch), 0, false);
}

// One file at a time: the worker inspects it and lists the library, the main thread places it.
void FileQueue::takeNext(Batch batch, size_t index, bool revealed) {
    // index walks through the batch, and revealed records whether one of its files has been shown
    // yet. Each step calls the next only after its own file is placed or refused, so a file that
    // appears twice is matched the second time with the first already in the queue.
    if (index >= batch.urls.size()) {
        drainIntake();
        return;
    }
    // url and forceNew are copied out because the batch is moved into the worker's closure below.
    const std::string url = batch.urls[index];
    const std::string name = lastComponent(url);
    if (!runtime_.isSupported(url)) {
        refuse(FileError(FileError::Case::unsupported), name);
        takeNext(std::move(batch), index + 1, revealed);
        return;
    }
    const bool download = runtime_.needsDownload && runtime_.needsDownload(url);
    if (download && hooks_.send) hooks_.send({{"type", "fileRead"}, {"name", name}});
    const bool forceNew = batch.origin == Origin::again;
    std::weak_ptr<FileQueue> weak = weak_from_this();
    runtime_.spawn([weak, url, forceNew, download, batch = std::move(batch), index, revealed]() mutable {
        std::optional<Inspected> inspected;
        // Holds the queue alive during the inspection. inspectOne is const and leaves the job list
        // alone, so it can run on the worker while the queue goes on.
        if (auto queue = weak.lock()) inspected = queue->inspectOne(url, forceNew);
        if (!inspected) return;
        if (auto queue = weak.lock()) {
            queue->post([inspected = std::move(*inspected), download, batch = std::move(batch), index,
                         revealed](FileQueue& q) mutable {
                // Ends the notice sent before the inspection: the same event type, now with a null
                // name.
                if (download && q.hooks_.send) q.hooks_.send({{"type", "fileRead"}, {"name", nullptr}});
                if (!inspected.info) {
                    q.refuse(*inspected.refusal, inspected.name);
                    q.takeNext(std::move(batch), index + 1, revealed);
                    return;
                }
                const std::string id = q.place(*inspected.info, inspected.records, batch.origin == Origin::again);
                // Only the first file placed from a batch is revealed; a refused file before it
                // does not use up that turn.
                if (!revealed && q.hooks_.reveal) q.hooks_.reveal(Reveal::of(id), q.liveBusy_);
                // Pumping before the next file is inspected lets the first one start while the
                // rest of the batch is still being read.
                q.pump();
                q.takeNext(std::move(batch), index + 1, true);
            });
        }
    });
}

// Returns either info or a refusal, and takeNext depends on one of them being set. The records are
// listed here because paging through the library would hold up the queue's own thread.
FileQueue::Inspected FileQueue::inspectOne(const std::string& url, bool forceNew) const {
    Inspected out{url, lastComponent(url), std::nullopt, std::nullopt, {}};
    try {
        out.info = runtime_.inspect(url);
    } catch (...) {
        out.refusal = FileIntake::reportedError(std::current_exception());
        return out;
    }
    // place ignores the records for a forced new transcription, so listing them would be wasted
    // work.
    if (forceNew) return out;
    // Every record, page by page, newest first.
    for (int64_t offset = 0;;) {
        const auto page = runtime_.library->list(offset, 100);
        if (page.entries.empty()) break;
        out.records.insert(out.records.end(), page.entries.begin(), page.entries.end());
        // The next page starts after what has been collected. With 250 records the offsets are 0,
        // 100 and 200, and the loop ends at 250; an empty page ends it too, should the library
        // shrink meanwhile.
        offset = static_cast<int64_t>(out.records.size());
        if (offset >= page.total) break;
    }
    return out;
}

// The refusal is reported as not fatal and the live page is revealed, since there is no job to
// show. The file's name is left out when the machine, not the file, is the reason.
void FileQueue::refuse(FileError error, const std::optional<std::string>& name) {
    log("file: refused (" + error.rawValue() + ")");
    nlohmann::json event = {{"type", "error"}, {"code", error.errorCode()}, {"fatal", false}};
    if (name && error.errorCase() != FileError::Case::appleSilicon) event["detail"] = *name;
    if (hooks_.send) hooks_.send(event);
    if (hooks_.reveal) hooks_.reveal(Reveal::live(), liveBusy_);
}

// Returns the id to reveal, from one of four cases: a job already queued, a stopped record to
// continue, a finished record offered again, or a new record. A forced new file is matched against
// no records, but still against the queued jobs' fingerprint match through the active ids.
std::string FileQueue::place(const FileIntake::Info& info, const std::vector<LibraryMeta>& records, bool forceNew) {
    std::set<std::string> active;
    for (const auto& job : jobs_) active.insert(job->id);
    const auto match = FileMatch::find(info.fingerprint, forceNew ? std::vector<LibraryMeta>{} : records, active);
    const auto languages = [&] { return hooks_.languages ? hooks_.languages() : std::vector<std::string>{}; };
    if (const auto* a = std::get_if<FileMatch::Active>(&match.value)) return a->id;
    if (const auto* r = std::get_if<FileMatch::Resume>(&match.value)) {
        // The rows the reopened record keeps, not those it held: rows after the saved second are
        // dropped, and a file whose kept rows are none and that hears nothing more has no speech.
        const bool hadRows = runtime_.library->continueFile(r->id) > 0;
        enqueue(std::make_shared<Job>(r->id, info, languages(), FileAudio::samplePosition(r->fromSec), hadRows));
        return r->id;
    }
    if (const auto* f = std::get_if<FileMatch::Finished>(&match.value)) {
        // Remembers where the file is, so that again can transcribe it anew if the user asks. No
        // job is queued in this case; the snapshot merely points at the existing record.
        offered_[f->id] = info.url;
        FileJobState snapshot;
        snapshot.id = f->id;
        snapshot.name = info.name;
        snapshot.phase = f->phase;
        snapshot.doneSec = info.durationSec;
        snapshot.durationSec = info.durationSec;
        snapshot.queued = 0;
        snapshot.sameAs = FileJobState::SameAs{f->id, f->startedAt};
        send(snapshot);
        return f->id;
    }
    const auto langs = languages();
    const FileRef file{info.name, info.ext, info.bytes, info.durationSec, info.video, info.fingerprint};
    // The library hands out the id that the job, the events and the later lookups all use, so the
    // record has to exist before the job.
    const std::string id = runtime_.library->beginFile(file, FileNames::baseName(info.name), langs);
    enqueue(std::make_shared<Job>(id, info, langs, 0, false));
    return id;
}

void FileQueue::enqueue(std::shared_ptr<Job> job) {
    jobs_.push_back(std::move(job));
    sendAll();
}

// position is the job's index in jobs_. A finished phase is taken from the job itself, a running
// job shows reading or transcribing, and a waiting one gets its phase from the policy.
FileJobState FileQueue::state(const Job& job, int position) const {
    FileJobState s;
    if (isFinished(job.phase)) {
        s.phase = job.phase;
    } else if (running_ && running_->job.get() == &job) {
        s.phase = job.phase == FilePhase::reading ? FilePhase::reading : FilePhase::transcribing;
    } else {
        s.phase = FileQueuePolicy::waitingPhase(position, liveBusy_, runtime_.modelReady ? runtime_.modelReady() : true);
        // The policy may answer transcribing for a job that could run now but has not been
        // started; until start takes it, it is shown as queued.
        if (s.phase == FilePhase::transcribing) s.phase = FilePhase::queued;
    }
    s.id = job.id;
    s.name = job.info.name;
    // Sample 1440000, for example, is 90 s.
    s.doneSec = static_cast<double>(job.fromSample) / 16000;
    s.durationSec = job.info.durationSec;
    if (s.phase == FilePhase::transcribing) s.etaSec = job.etaSec;
    // Counts the jobs behind this one: of three jobs, the first reports 2 and the last 0.
    s.queued = isFinished(s.phase) ? 0 : std::max(0, static_cast<int>(jobs_.size()) - 1 - position);
    return s;
}

// Skips a snapshot equal to the last one sent for that job, which is why sendAll can be called
// freely. Finished snapshots and offers of an existing record go out each time and clear the
// remembered one.
void FileQueue::send(const FileJobState& snapshot) {
    if (!isFinished(snapshot.phase) && !snapshot.sameAs) {
        auto found = sent_.find(snapshot.id);
        if (found != sent_.end() && found->second == snapshot) return;
        sent_[snapshot.id] = snapshot;
    } else {
        sent_.erase(snapshot.id);
    }
    if (hooks_.send) hooks_.send({{"type", "fileJob"}, {"job", snapshot.json()}});
}

void FileQueue::sendAll() {
    for (size_t i = 0; i < jobs_.size(); ++i) send(state(*jobs_[i], static_cast<int>(i)));
}

std::shared_ptr<FileQueue::Job> FileQueue::findJob(const std::string& id) const {
    for (const auto& job : jobs_) {
        if (job->id == id) return job;
    }
    return nullptr;
}

// A running job is only asked to stop here; it is closed in finish, when the transcriber reports
// where it got to. A waiting job has nothing to wait for and is closed at once.
void FileQueue::cancel(const std::string& id) {
    if (terminated_) return;
    if (running_ && running_->job->id == id) {
        running_->transcriber->control()->cancel();
    } else if (auto job = findJob(id)) {
        close(job, FilePhase::partial, std::nullopt);
        pump();
    }
}

bool FileQueue::again(const std::string& id) {
    auto found = offered_.find(id);
    if (found == offered_.end()) return false;
    // Copied before the erase, which invalidates found. Erasing makes the offer good for one use,
    // so a repeated call returns false.
    const std::string url = found->second;
    offered_.erase(found);
    add({url}, Origin::again);
    return true;
}

// ---- running

void FileQueue::pump() {
    if (terminated_) return;
    // With a job running or none left there is nothing to wait for, so both timers and the hold
    // are dropped.
    if (running_ || jobs_.empty()) {
        modelWait_.reset();
        release();
        sendAll();
        return;
    }
    const auto first = jobs_.front();
    if (held_) {
        if (!heldOver(*held_)) {
            waitWhileHeld();
            sendAll();
            return;
        }
        log("file: the queue goes on (" + held_->error.rawValue() + " is over)");
        release();
    }
    const bool modelReady = runtime_.modelReady ? runtime_.modelReady() : true;
    if (!FileQueuePolicy::mayRun(liveBusy_, modelReady)) {
        // No model is requested during live work, as setLiveBusy pumps again when that ends.
        if (!liveBusy_) waitForModel(first);
        sendAll();
        return;
    }
    modelWait_.reset();
    start(first);
    sendAll();
}

void FileQueue::release() {
    held_.reset();
    heldWait_.reset();
}

// A hold matters only while files go to the cloud: after a switch to local recognition the queue
// goes on even without a network.
bool FileQueue::heldOver(const Held& held) const {
    if (!(runtime_.cloud && runtime_.cloud())) return true;
    if (held.error.errorCase() == FileError::Case::offline) return runtime_.online();
    return true;
}

void FileQueue::waitWhileHeld() {
    // One timer is enough, and pump calls this on each tick while the hold lasts. release drops
    // the timer.
    if (heldWait_) return;
    std::weak_ptr<FileQueue> weak = weak_from_this();
    heldWait_ = runtime_.every(heldCheckSec, [weak] {
        if (auto queue = weak.lock()) queue->pump();
    });
}

void FileQueue::waitForModel(const std::shared_ptr<Job>& job) {
    // Loading is asked for once per job, however many times pump comes by. The timer below keeps
    // checking, so a model that becomes ready by another way is noticed as well.
    if (!job->askedForModel) {
        job->askedForModel = true;
        std::weak_ptr<FileQueue> weak = weak_from_this();
        // Copied so that the worker can load the model without touching the queue, which may be
        // gone by then.
        auto load = runtime_.loadModel;
        runtime_.spawn([weak, load] {
            if (load) {
                try {
                    load();
                } catch (...) {
                    // The model's own state tells the page; the queue keeps waiting.
                }
            }
            if (auto queue = weak.lock()) queue->post([](FileQueue& q) { q.pump(); });
        });
    }
    if (!modelWait_) {
        std::weak_ptr<FileQueue> weak = weak_from_this();
        modelWait_ = runtime_.every(modelWaitSec, [weak] {
            if (auto queue = weak.lock()) queue->pump();
        });
    }
}

// Builds a new transcriber on each start, also when a paused job continues, so the decoder is
// chosen afresh each time. The callbacks must be set before run is spawned. They carry the job's
// id rather than the job, and opened, window and finish drop messages whose id is not the running
// one.
void FileQueue::start(const std::shared_ptr<Job>& job) {
    std::shared_ptr<FileTranscriber> transcriber =
        runtime_.transcriber(job->info.url, job->fromSample, job->languages, job->stay);
    const std::string id = job->id;
    std::weak_ptr<FileQueue> weak = weak_from_this();
    transcriber->onOpened = [weak, id] {
        if (auto queue = weak.lock()) queue->post([id](FileQueue& q) { q.opened(id); });
    };
    transcriber->onWindow = [weak, id](const std::vector<Row>& rows, int64_t done, bool decoded) {
        if (auto queue = weak.lock()) queue->post([id, rows, done, decoded](FileQueue& q) { q.window(id, rows, done, decoded); });
    };
    running_ = Running{job, transcriber};
    job->phase = FilePhase::reading;
    // A job that continues after a pause keeps its speed estimate; a different job starts with a
    // new one.
    if (etaJob_ != job->id) {
        eta_ = EtaEstimator();
        etaJob_ = job->id;
        job->etaSec.reset();
    }
    eta_.restart();
    // Marks the starting point, so that the first decoded window is measured from here and not
    // from the beginning of the file.
    eta_.mark(static_cast<double>(job->fromSample) / 16000, runtime_.uptime());
    log("file: start " + job->info.ext + " of " + wholeSeconds(job->info.durationSec) + " s from " +
        wholeSeconds(static_cast<double>(job->fromSample) / 16000) + " s");
    updateActivity();
    if (hooks_.runningChanged) hooks_.runningChanged();
    // The closure owns the transcriber, which therefore outlives running_ if the queue drops it
    // before run returns.
    runtime_.spawn([weak, id, transcriber] {
        const auto outcome = transcriber->run();
        if (auto queue = weak.lock()) queue->post([id, outcome](FileQueue& q) { q.finish(id, outcome); });
    });
}

void FileQueue::opened(const std::string& id) {
    // The phase test lets this through only while the job is still reading, so a window that
    // arrived first is not undone.
    if (!running_ || running_->job->id != id || running_->job->phase != FilePhase::reading) return;
    Job& job = *running_->job;
    job.phase = FilePhase::transcribing;
    runtime_.library->setProgress(id, static_cast<double>(job.fromSample) / 16000);
    send(state(job, 0));
}

void FileQueue::window(const std::string& id, const std::vector<Row>& rows, int64_t done, bool decoded) {
    if (!running_ || running_->job->id != id) return;
    Job& job = *running_->job;
    // Moves on for windows that were passed without decoding too, so a restart does not go over
    // them again.
    job.fromSample = done;
    job.phase = FilePhase::transcribing;
    for (const Row& row : rows) {
        // Rows are stored before the progress is saved below. If the program dies in between, the
        // record holds rows beyond its saved second; those are dropped when it is continued, and
        // that stretch is decoded again.
        runtime_.library->add(row, id);
        if (hooks_.sendRow) hooks_.sendRow({{"type", "row"}, {"row", row.json()}, {"session", id}});
    }
    if (!rows.empty()) job.hadRows = true;
    const double now = runtime_.uptime();
    const double doneSec = static_cast<double>(job.fromSample) / 16000;
    // Only decoded windows feed the estimate; passed ones take little time and would make the rest
    // look faster than it is.
    if (decoded) eta_.mark(doneSec, now);
    job.etaSec = eta_.etaSec(job.info.durationSec - doneSec);
    // A decoded window is saved at once, while passed ones are saved at most once per
    // saveEverySec. The events below are thinned out in the same way with their own clock.
    if (decoded || now - lastSaved_ >= saveEverySec) {
        lastSaved_ = now;
        runtime_.library->setProgress(id, doneSec);
    }
    if (decoded || now - lastEvent_ >= eventEverySec) {
        lastEvent_ = now;
        send(state(job, 0));
    }
}

void FileQueue::finish(const std::string& id, const FileTranscriber::Outcome& outcome) {
    if (!running_ || running_->job->id != id) return;
    const std::shared_ptr<Job> job = running_->job;
    // Cleared before the outcome is handled, so that the final pump finds the place free. The
    // local job pointer keeps the job alive after close removes it from the list.
    running_.reset();
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, FileTranscriber::Finished>) {
                close(job, FileQueuePolicy::endPhase(job->hadRows), std::nullopt);
                // The hint is for a user who is not looking at the window. Its click handler may
                // run much later, hence the weak pointer.
                if (!(hooks_.visible && hooks_.visible()) && hooks_.hint) {
                    const std::string text = L10n::russian() ? "«" + job->info.name + "» расшифрован"
                                                             : "“" + job->info.name + "” is transcribed";
                    std::weak_ptr<FileQueue> weak = weak_from_this();
                    const std::string jobId = job->id;
                    hooks_.hint(text, hintSec, [weak, jobId] {
                        auto queue = weak.lock();
                        if (!queue) return;
                        if (queue->hooks_.show) queue->hooks_.show();
                        if (queue->hooks_.reveal) queue->hooks_.reveal(Reveal::of(jobId), queue->liveBusy_);
                    });
                }
            } else if constexpr (std::is_same_v<T, FileTranscriber::Paused>) {
                // The job is not closed and keeps its place at the front, so pump starts it again
                // from this sample once it may run.
                job->fromSample = o.at;
                runtime_.library->setProgress(job->id, static_cast<double>(o.at) / 16000);
                eta_.restart();
                log("file: paused at " + wholeSeconds(static_cast<double>(o.at) / 16000) + " s");
            } else if constexpr (std::is_same_v<T, FileTranscriber::Cancelled>) {
                job->fromSample = o.at;
                close(job, FilePhase::partial, std::nullopt);
            } else if constexpr (std::is_same_v<T, FileTranscriber::Failed>) {
                job->fromSample = o.at;
                log("file: failed at " + wholeSeconds(static_cast<double>(o.at) / 16000) + " s: " + o.message);
                close(job, FilePhase::failed, std::nullopt);
            } else if constexpr (std::is_same_v<T, FileTranscriber::Stopped>) {
                job->fromSample = o.at;
                close(job, FilePhase::failed, o.error);
                // Tested after close, so jobs_ holds only the files still waiting. Without the
                // hold, each of them would be started in turn and fail for lack of a network.
                if (o.error.errorCase() == FileError::Case::offline && !jobs_.empty()) {
                    held_ = Held{o.error, runtime_.now()};
                    log("file: " + std::to_string(jobs_.size()) + " file(s) wait (" + o.error.rawValue() + ")");
                }
            } else {
                job->fromSample = o.at;
                log("file: reading stopped at " + wholeSeconds(static_cast<double>(o.at) / 16000) + " s: " + o.message);
                // The first reading failure leaves the job at the front, and pump opens the file
                // again at the reached sample. A second one, wherever it happens, ends the job as
                // unreadable.
                if (job->readerRetried) {
                    close(job, FilePhase::failed, FileError(FileError::Case::unreadable));
                } else {
                    job->readerRetried = true;
                }
            }
        },
        outcome);
    // Runs before pump: the activity is let go here and taken again by start if another run
    // follows.
    updateActivity();
    if (hooks_.runningChanged) hooks_.runningChanged();
    pump();
}

// Ends a job for good. fromSample must already hold the final position, since it is what gets
// saved, and phase is set before state is asked so that the snapshot shows the ending. Callers
// pump afterwards, which also updates the counts of the remaining jobs.
void FileQueue::close(const std::shared_ptr<Job>& job, FilePhase phase, std::optional<FileError> error) {
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
    job->phase = phase;
    job->etaSec.reset();
    const double sec = static_cast<double>(job->fromSample) / 16000;
    runtime_.library->setProgress(job->id, sec);
    runtime_.library->endFile(job->id, libraryStatus(phase));
    log("file: " + std::string(murmelo::rawValue(phase)) + " at " + wholeSeconds(sec) + " s");
    FileJobState snapshot = state(*job, 0);
    if (error) snapshot.error = error->errorCase();
    send(snapshot);
}

void FileQueue::setLiveBusy(bool busy) {
    if (terminated_ || busy == liveBusy_) return;
    liveBusy_ = busy;
    if (!busy) {
        pump();
        return;
    }
    // Only asks for a pause; the transcriber reports Paused later. If live work ends before that,
    // pump finds the job still running, and finish starts it again.
    if (running_) running_->transcriber->control()->pause();
    sendAll();
}

// Saves all positions directly, because outcomes posted after this point are dropped. The
// cancelled transcriber's last report is therefore not awaited, and each job ends at the last
// position the queue was told.
void FileQueue::appWillTerminate() {
    if (terminated_) return;
    if (running_) running_->transcriber->control()->cancel();
    std::vector<std::pair<std::string, double>> progress;
    for (const auto& job : jobs_) progress.emplace_back(job->id, static_cast<double>(job->fromSample) / 16000);
    if (!progress.empty()) runtime_.library->endFilesNow(progress);
    jobs_.clear();
    running_.reset();
    release();
    modelWait_.reset();
    updateActivity();
    // Set last; from here on add, cancel, pump and posted work do nothing.
    terminated_ = true;
}

// Keeps the activity handle exactly while a job is running. Calling it again without a change has
// no effect.
void FileQueue::updateActivity() {
    if (running_ && !activity_) {
        if (runtime_.inhibitor) activity_ = runtime_.inhibitor->inhibit("Transcribing a file");
    } else if (!running_ && activity_) {
        activity_.reset();
    }
}

// ---- the program's decoder choice

decltype(FileQueue::Runtime::transcriber) FileQueue::chooseDecoder(DecoderChoice choice) {
    // Each part left empty gets the program's own version, so a caller can replace just the ones
    // it needs.
    if (!choice.cloud) choice.cloud = [] { return CloudFileDecoder::cloudFiles(); };
    if (!choice.cloudDecoder) {
        choice.cloudDecoder = [log = choice.log](std::shared_ptr<FileStaysHere> stay) -> std::shared_ptr<FileDecoder> {
            CloudFileDecoder::Options options;
            // Asked when the cloud decoder needs it, so a model downloaded after the job began
            // counts too. A downloaded model that failed to load does not.
            options.modelHere = [] {
                const WhisperModel& model = WhisperModel::shared();
                return model.downloaded() && model.state().kind != WhisperModel::State::Kind::failed;
            };
            options.decodeHere = std::make_shared<LocalFileDecoder>();
            options.stay = std::move(stay);
            options.log = log;
            return std::make_shared<CloudFileDecoder>(std::move(options));
        };
    }
    if (!choice.localDecoder) choice.localDecoder = [] { return std::make_shared<LocalFileDecoder>(); };
    if (!choice.open) {
        choice.open = [](const std::string& url, int64_t fromSample) -> std::unique_ptr<FileSampleSource> {
            return MediaSampleSource::open(FileIntake::pathURL(url).value_or(url), fromSample);
        };
    }
    // The returned function keeps its own copy of choice and asks cloud() on each start. A job
    // paused because the recognition changed thus gets the right decoder when it is started again.
    return [choice](const std::string& url, int64_t fromSample, const std::vector<std::string>& languages,
                    std::shared_ptr<FileStaysHere> stay) {
        // Binds the file but not the position, so the transcriber decides when to open it and at
        // which sample.
        const auto open = [open = choice.open, url](int64_t at) { return open(url, at); };
        if (choice.cloud()) {
            return std::make_unique<FileTranscriber>(fromSample, languages, open, choice.cloudDecoder(std::move(stay)),
                                                     FileTranscriber::cloudWindows(), false, choice.log);
        }
        return std::make_unique<FileTranscriber>(fromSample, languages, open, choice.localDecoder(),
                                                 FileTranscriber::localWindows(), true, choice.log);
    };
}

} // namespace murmelo

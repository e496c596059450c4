/*
 * Moves library work from many callers onto the store's queue and keeps a little state under lock_
 * for questions that need an immediate answer. beginLive and beginFile issue an id and note it in
 * saving_ or files_; add looks there to decide whether a row goes to the store, and close or
 * endFile take the id out and pass the finished record to indexInSpotlight. Changes in the store
 * come back through changed, which refreshes the cached count and emits the page event. Until
 * launch has been called, setSettings only records its values and sets the indexer's gate, because
 * launch itself loads the records, purges and indexes with them.
 */
#include "Murmelo/Library/Transcripts.h"

#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/Defaults.h"
#include "Murmelo/Shared/L10n.h"
#include "MurmeloCore/Library/AutoTitle.h"
#include "MurmeloCore/Library/LibraryEntry.h"
#include "MurmeloCore/Shared/Paragraphs.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/BaseDirectories.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <algorithm>
#include <chrono>

namespace murmelo::library {

namespace {

// Holds a JSON array of record ids in the user defaults. endLiveNow adds to it at quit, and launch
// takes it out and indexes those records.
constexpr const char* pendingKey = "spotlightPending";
constexpr const char* versionKey = "spotlightIndexVersion";
// launch compares this with the number stored under versionKey and runs indexAll when they differ,
// so raising it makes existing libraries go through the index once more.
constexpr std::int64_t indexVersion = 1;
// Counted in grapheme clusters, not bytes, so the limit is the same length to a reader in Latin
// and Cyrillic text.
constexpr std::size_t descriptionCharacters = 200;

// Keeps out the three states of unfinished work. Every other status passes, including partial,
// which endFilesNow gives to a file job cut short.
bool isIndexable(LibraryStatus status) {
    return status != LibraryStatus::live && status != LibraryStatus::queued && status != LibraryStatus::transcribing;
}

} // namespace

// MARK: - Values

nlohmann::json Transcripts::Folder::json() const {
    return {{"label", label}, {"custom", custom}, {"available", available}};
}

nlohmann::json Transcripts::Found::json() const {
    // Made an array explicitly: a default json value is null, and a record without rows must still
    // give [] to the page.
    nlohmann::json rowForms = nlohmann::json::array();
    for (const auto& row : rows) rowForms.push_back(LibraryEntry::rowJSON(row));
    return {{"entry", entry(meta)}, {"rows", std::move(rowForms)}};
}

nlohmann::json Transcripts::entry(const LibraryMeta& meta) { return LibraryEntry::entry(meta); }

nlohmann::json Transcripts::pageJSON(const Page& page) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& meta : page.entries) {
        nlohmann::json e = entry(meta);
        // Hits are looked up by record id, so an entry the search gave no hit for simply has no
        // "match" key.
        if (auto hit = page.hits.find(meta.id); hit != page.hits.end())
            e["match"] = {{"snippet", hit->second.snippet}, {"ranges", hit->second.ranges}, {"start", hit->second.start}};
        entries.push_back(std::move(e));
    }
    return {{"entries", std::move(entries)}, {"total", page.total}};
}

Spotlight::Item Transcripts::spotlightItem(const LibraryMeta& meta, const std::string& text, bool russian,
                                           const TimeZone& timeZone) {
    Spotlight::Item item;
    item.id = meta.id;
    item.domain = std::string(rawValue(meta.kind));
    item.title = meta.title;
    item.description = LibraryEntry::recordLine(meta, russian, timeZone);
    const std::string line = MarkdownNote::oneLine(text);
    if (!line.empty()) {
        const auto bounds = platform::foundation::graphemeBoundaries(line);
        // Both ends of the line count as boundaries, so 200 clusters give 201 of them and the line
        // stays whole. With 201 clusters there are 202, and the cut falls at bounds[200], the byte
        // offset just after the 200th cluster. Cutting at a boundary never splits a multi-byte
        // character.
        item.description += "\n" + (bounds.size() > descriptionCharacters + 1 ? line.substr(0, bounds[descriptionCharacters]) : line);
    }
    item.text = text;
    if (meta.app) item.keywords.push_back(AutoTitle::displayName(meta.app->id, meta.app->name));
    // Both words are added whatever the interface language is, so a search in either language
    // finds the record.
    item.keywords.push_back("transcript");
    item.keywords.push_back("расшифровка");
    item.startedAt = meta.startedAt;
    item.durationSec = meta.durationSec;
    // A record that has a file never gets an appId, even when it also names an application; its
    // picture then comes from the file type.
    if (meta.app && !meta.file) item.appId = meta.app->id;
    if (meta.file) item.fileType = meta.file->ext;
    return item;
}

// MARK: - Construction

Transcripts::System Transcripts::System::standard() {
    System s;
    s.fileManager = std::make_shared<PosixFileManager>();
    s.trash = std::make_shared<GioTrash>();
    s.now = [] { return std::chrono::system_clock::now(); };
    s.timeZone = TimeZone::current();
    // Read once as a plain value. system_ is const in the facade, so a language change during the
    // run does not alter the titles, note labels or search items it produces.
    s.russian = L10n::russian();
    // A steady clock, so that setting the system time back or forward cannot stretch or skip the
    // interval that checkFolder measures.
    s.uptime = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    s.onMain = [](std::function<void()> work) { platform::dispatch::MainQueue::async(std::move(work)); };
    s.icons = std::make_shared<AppIcons>(desktopIconSource());
    s.panel = gtkFolderPanel();
    s.reveal = desktopFileReveal();
    s.log = [](std::string_view line) { mrmLog(line); };
    s.openIndex = Spotlight::standardIndexes();
    return s;
}

std::filesystem::path Transcripts::defaultRoot() { return platform::foundation::dataHome() / "Murmelo" / "Library"; }

const std::shared_ptr<Transcripts>& Transcripts::shared() {
    // A function-local static: the first caller builds the instance, and threads arriving
    // meanwhile wait for it to be complete.
    static const std::shared_ptr<Transcripts> instance = [] {
        auto system = System::standard();
        // The indexer takes its copies of openIndex and log here, before the next statement moves
        // system away.
        auto spotlight = std::make_shared<Spotlight>(Spotlight::mode(), system.openIndex, system.log);
        return std::make_shared<Transcripts>(defaultRoot(), Defaults::standard(), std::move(spotlight), std::move(system));
    }();
    return instance;
}

namespace {

// The pieces a caller left out become the real ones; the desktop's (icons, panel, reveal) stay out.
Transcripts::System completed(Transcripts::System s) {
    // timeZone and russian have no empty state to detect, so they are taken as given; a caller who
    // leaves them alone gets UTC and English.
    if (!s.fileManager) s.fileManager = std::make_shared<PosixFileManager>();
    if (!s.trash) s.trash = std::make_shared<GioTrash>();
    if (!s.now) s.now = [] { return std::chrono::system_clock::now(); };
    if (!s.uptime)
        s.uptime = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    if (!s.onMain) s.onMain = [](std::function<void()> work) { platform::dispatch::MainQueue::async(std::move(work)); };
    if (!s.log) s.log = [](std::string_view line) { mrmLog(line); };
    if (!s.openIndex) s.openIndex = Spotlight::standardIndexes();
    return s;
}

} // namespace

// Wires the store to this object. The spotlight pointer must not be null, since setSettings,
// launch and the delete paths use it unchecked. Nothing is loaded here; that waits for launch.
Transcripts::Transcripts(std::filesystem::path root, platform::defaults::UserDefaults& defaults,
                         std::shared_ptr<Spotlight> spotlight, System system)
    : root_(std::move(root)), defaults_(defaults), spotlight_(std::move(spotlight)), system_(completed(std::move(system))) {
    // Copied to a local so that the store's callback shares ownership of the trash and does not
    // reach it through this.
    auto trash = system_.trash;
    store_ = std::make_unique<LibraryStore>(
        root_, system_.fileManager, system_.now, system_.timeZone,
        [trash](const std::filesystem::path& item) { return trash->moveToTrash(item); }, system_.log);
    store_->labels = labels();
    const bool russian = system_.russian;
    store_->autoTitle = [russian](const LibraryMeta& meta) { return AutoTitle::title(meta, russian); };
    // The store is the last member: its callbacks never outlive the fields they use.
    store_->onChange = [this](const LibraryStore::Change& change) { changed(change); };
    store_->onWriteFailed = [this](const std::optional<std::string>& id) { writeFailed(id); };
}

Transcripts::~Transcripts() = default;

NoteLabels Transcripts::labels() const { return system_.russian ? NoteLabels::russian : NoteLabels::english; }

void Transcripts::waitForStore() {
    // The empty block is a marker behind the work queued before it. Work that a queued block adds
    // while running can land after the marker: rename queues its indexing that way, so one wait
    // may return before that has run.
    store_->queue().sync([] {});
}

// Gives an id that is neither on disk nor handed out earlier in this run. The disk alone is not
// enough: the record is written later on the store's queue, or not at all with autosave off, so
// two quick calls could otherwise get the same id. Search and insertion share one lock for the
// same reason.
std::string Transcripts::newID(Date startedAt) {
    std::lock_guard guard(lock_);
    const auto sessions = root_ / "sessions";
    // Asked here on the caller's thread, so not through the store's file manager (its queue's).
    auto id = LibraryMeta::makeID(startedAt, system_.timeZone, [&](const std::string& candidate) {
        std::error_code error;
        // Only a definite "not found" leaves a candidate free. A path that cannot be examined
        // gives another type and counts as taken, and symlink_status also notices a link whose
        // target is gone.
        return issued_.contains(candidate) ||
               std::filesystem::symlink_status(sessions / candidate, error).type() != std::filesystem::file_type::not_found;
    });
    issued_.insert(id);
    return id;
}

// Runs on the store's queue. The count is fetched before lock_ is taken and the lock is released
// before onEvent, so a handler may call folder() or savedCount() without deadlock. The cached
// count is refreshed even when no handler is installed.
void Transcripts::changed(const LibraryStore::Change& change) {
    const std::size_t count = store_->count();
    {
        std::lock_guard guard(lock_);
        savedCount_ = count;
    }
    if (!onEvent) return;
    switch (change.kind) {
    case LibraryStore::Change::Kind::upsert:
        // An upsert must carry its meta, which is dereferenced unchecked; a removal needs only the
        // id.
        onEvent({{"type", "library"}, {"change", "upsert"}, {"entry", entry(*change.meta)}});
        break;
    case LibraryStore::Change::Kind::remove:
        onEvent({{"type", "library"}, {"change", "remove"}, {"id", change.id}});
        break;
    case LibraryStore::Change::Kind::reset:
        onEvent({{"type", "library"}, {"change", "reset"}});
        break;
    }
}

void Transcripts::writeFailed(const std::optional<std::string>& id) {
    // A failure that belongs to no record is not reported to the page, and the event does not say
    // which record failed.
    if (!id || !onEvent) return;
    onEvent({{"type", "error"}, {"code", "save-failed"}, {"fatal", false}});
}

// MARK: - Live records

std::string Transcripts::beginLive(const std::string& appId, const std::string& appName, const std::string& engine,
                                   const std::vector<std::string>& languages, bool mic, Date startedAt) {
    return beginLive(AppRef{appId, appName}, engine, languages, mic, startedAt);
}

std::string Transcripts::beginLive(const AppRef& app, const std::string& engine, const std::vector<std::string>& languages,
                                   bool mic, Date startedAt) {
    const std::string id = newID(startedAt);
    LibraryMeta meta(id, LibraryMeta::Kind::live, AutoTitle::title(app.id, app.name, system_.russian),
                     TitleSource::autoTitle, app, std::nullopt, engine, languages, mic, startedAt, std::nullopt, 0,
                     LibraryStatus::live, std::nullopt, false, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    bool persist = false;
    {
        std::lock_guard guard(lock_);
        // Replaces the previous live record in memory, even one not yet closed. Its id stays in
        // saving_, so late rows for it still reach the store, just not the buffer.
        buffer_ = std::make_pair(meta, std::vector<StoredRow>{});
        // The setting is sampled once per record. Switching autosave during a session affects the
        // next record, not this one.
        persist = autosave_;
        if (persist) saving_.insert(id);
    }
    // With autosave off nothing is queued: the record lives only in the buffer, and end and close
    // return early because its id is not in saving_.
    if (persist) store_->queue().async([this, meta] { store_->begin(meta, true); });
    return id;
}

void Transcripts::add(const Row& row, const std::string& id) {
    // Provisional rows and rows of nothing but white space are dropped here, so neither the buffer
    // nor the store sees them from this path.
    if (!row.final || platform::foundation::trimmed(row.text).empty()) return;
    StoredRow stored{row.id, row.source == Source::mic ? "mic" : "app", row.start, row.end, row.text, row.lang, std::nullopt};
    bool toStore = false;
    {
        std::lock_guard guard(lock_);
        if (buffer_ && buffer_->first.id == id) buffer_->second.push_back(stored);
        // Decided under the same lock that close and endFile use to take an id out, so a row is
        // either queued before they finish the record or not sent at all once the id is gone.
        toStore = saving_.contains(id) || files_.contains(id);
    }
    // beginLive and beginFile queue their begin before they return the id, so a row always lines
    // up behind the creation of its record.
    if (toStore) store_->queue().async([this, stored = std::move(stored), id] { store_->append(stored, id); });
}

void Transcripts::end(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        // The id is only looked up, not erased: rows that arrive between end and close are still
        // passed to the store.
        if (!saving_.contains(id)) return;
    }
    store_->queue().async([this, id] { store_->end(id); });
}

void Transcripts::close(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        // Erasing doubles as the test, so a second close, or one for a record that was never
        // saved, does nothing.
        if (saving_.erase(id) == 0) return;
    }
    store_->queue().async([this, id] {
        // Indexing follows in the same block, after the rows queued earlier have been appended, so
        // the search text is the full transcript.
        if (auto closed = store_->close(id)) indexInSpotlight({*closed});
    });
}

void Transcripts::endLiveNow() {
    std::vector<std::string> ids;
    {
        std::lock_guard guard(lock_);
        ids.assign(saving_.begin(), saving_.end()); // a set: ascending order
        // Emptied before the store is touched, so later calls to add, end or close for these ids
        // have no effect on live records.
        saving_.clear();
    }
    if (ids.empty()) return;
    std::vector<std::string> closed;
    // sync returns only after the block has run, which is what lets it capture the local lists by
    // reference.
    store_->queue().sync([&] {
        for (const auto& id : ids) {
            auto meta = store_->meta(id);
            // A record that end has already finished is not ended twice; it only still needs
            // closing.
            if (meta && meta->status == LibraryStatus::live) store_->end(id);
            if (store_->close(id)) closed.push_back(id);
        }
    });
    if (closed.empty()) return;
    // Ids still waiting from an earlier quit (the index was off or unavailable since) are kept.
    std::vector<std::string> pending;
    if (auto earlier = defaults_.object(pendingKey); earlier && earlier->is_array())
        for (const auto& value : *earlier)
            if (value.is_string()) pending.push_back(value.get<std::string>());
    // Appends without duplicates: a stored list of a, b and closed records b, c give a, b, c.
    for (const auto& id : closed)
        if (std::find(pending.begin(), pending.end(), id) == pending.end()) pending.push_back(id);
    defaults_.set(pendingKey, nlohmann::json(pending));
}

// Returns a copy, so the caller can read it while add goes on. The buffer is not emptied by close,
// so the last live record stays available until the next beginLive.
std::optional<std::pair<std::string, std::vector<StoredRow>>> Transcripts::currentBuffer() const {
    std::lock_guard guard(lock_);
    if (!buffer_) return std::nullopt;
    return std::make_pair(buffer_->first.id, buffer_->second);
}

std::optional<AppRef> Transcripts::liveApp(const std::string& id) const {
    std::lock_guard guard(lock_);
    if (!buffer_ || buffer_->first.id != id) return std::nullopt;
    return buffer_->first.app;
}

bool Transcripts::savingCurrent() const {
    std::lock_guard guard(lock_);
    // Turns false at close, although the buffer still holds the record, and is false throughout
    // for one begun with autosave off.
    return buffer_ && saving_.contains(buffer_->first.id);
}

// MARK: - File records

std::string Transcripts::beginFile(const FileRef& file, const std::string& title, const std::vector<std::string>& languages) {
    const Date now = system_.now();
    const std::string id = newID(now);
    LibraryMeta meta(id, LibraryMeta::Kind::file, title, TitleSource::autoTitle, std::nullopt, file, "whisper", languages,
                     std::nullopt, now, std::nullopt, file.durationSec, LibraryStatus::queued, 0.0, false, 0, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt);
    bool persist = true;
    {
        std::lock_guard guard(lock_);
        // Entered whatever autosave says. Unlike a live record, a file record goes to the store in
        // both cases, and persist tells begin which one applies.
        files_.insert(id);
        persist = autosave_;
    }
    store_->queue().async([this, meta, persist] { store_->begin(meta, persist); });
    return id;
}

void Transcripts::continueFile(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        // files_ exists only in memory, so a job resumed from an earlier run must be entered again
        // or add would drop its rows.
        files_.insert(id);
    }
    store_->queue().async([this, id] { store_->continueFile(id); });
}

void Transcripts::setProgress(const std::string& id, double sec) {
    store_->queue().async([this, id, sec] { store_->setProgress(id, sec, false); });
}

void Transcripts::endFile(const std::string& id, LibraryStatus status) {
    {
        std::lock_guard guard(lock_);
        // Erased at the call, not on the queue: rows queued so far are written before endFile
        // runs, and later ones are refused.
        files_.erase(id);
    }
    store_->queue().async([this, id, status] {
        if (auto ended = store_->endFile(id, status)) indexInSpotlight({*ended});
    });
}

void Transcripts::endFilesNow(const std::vector<std::pair<std::string, double>>& jobs) {
    if (jobs.empty()) return;
    {
        std::lock_guard guard(lock_);
        for (const auto& job : jobs) files_.erase(job.first);
    }
    store_->queue().sync([&] {
        for (const auto& [id, sec] : jobs) {
            // The position reached, the second half of each pair, is stored before endFile marks
            // the record partial.
            store_->setProgress(id, sec, true);
            store_->endFile(id, LibraryStatus::partial);
        }
    });
}

// MARK: - Settings, launch and upkeep

void Transcripts::setSettings(bool autosave, bool spotlight, int keepDays) {
    bool wasOn = false;
    int oldKeep = 0;
    bool launched = false;
    {
        // The old values are read in the same locked step that stores the new ones, so the code
        // below acts only on a real change: going from 30 days to 7 starts a purge, storing 30
        // again does not.
        std::lock_guard guard(lock_);
        wasOn = spotlightOn_;
        oldKeep = keepDays_;
        autosave_ = autosave;
        spotlightOn_ = spotlight;
        keepDays_ = keepDays;
        launched = launched_;
    }
    // Set before any indexing is queued, so the generation that indexInSpotlight reads is the one
    // after this change.
    spotlight_->gate().setEnabled(spotlight);
    // Before launch there are no loaded records to act on, and launch picks up the stored values
    // itself.
    if (!launched) return;
    if (wasOn && !spotlight) spotlight_->removeAll();
    if (!wasOn && spotlight) store_->queue().async([this] { indexAll(); });
    if (oldKeep != keepDays) purge();
}

void Transcripts::launch() {
    {
        std::lock_guard guard(lock_);
        if (launched_) return;
        launched_ = true;
    }
    // All the steps form one block, so no other store work comes between them. load must be first,
    // since the count, the recovery and the purge work on loaded records.
    store_->queue().async([this] {
        store_->load();
        {
            const std::size_t count = store_->count();
            std::lock_guard guard(lock_);
            savedCount_ = count;
        }
        syncFolder();

        auto back = store_->recoverInterrupted();
        auto files = store_->recoverFiles();
        back.insert(back.end(), files.begin(), files.end());
        indexInSpotlight(back);

        // An index that cannot be opened now keeps the list for a launch that can write it.
        const bool unreachable = spotlight_->indexMode() != SpotlightMode::notes && !spotlight_->available();
        // In notes mode the list counts as reachable and is dropped, since indexInSpotlight writes
        // nothing there.
        if (auto pending = defaults_.object(pendingKey); pending && pending->is_array() && !pending->empty() && !unreachable) {
            defaults_.remove(pendingKey);
            std::vector<LibraryMeta> known;
            for (const auto& value : *pending)
                if (value.is_string())
                    if (auto meta = store_->meta(value.get<std::string>())) known.push_back(*meta);
            indexInSpotlight(known);
        }

        int keepDays = 0;
        bool on = false;
        {
            std::lock_guard guard(lock_);
            keepDays = keepDays_;
        }
        spotlight_->remove(store_->purge(keepDays));

        Spotlight::prepare(defaults_, spotlight_->indexMode(), system_.openIndex, system_.log);

        // A missing number counts as 0, which differs from 1, so a first launch with a usable
        // index runs the full pass.
        const std::int64_t version = defaults_.integer(versionKey).value_or(0);
        {
            std::lock_guard guard(lock_);
            on = spotlightOn_;
        }
        if (on && spotlight_->indexMode() != SpotlightMode::notes && spotlight_->available() && version != indexVersion) {
            indexAll();
            // Written only after the pass. If the index was off or unavailable, the old number
            // stays and the next launch tries again.
            defaults_.set(versionKey, indexVersion);
        }
    });
}

// The number of days is read when the block runs, not when it is queued. If it goes from 30 to 7
// and back before the queue gets there, both purges use 30.
void Transcripts::purge() {
    store_->queue().async([this] {
        int keepDays = 0;
        {
            std::lock_guard guard(lock_);
            keepDays = keepDays_;
        }
        spotlight_->remove(store_->purge(keepDays));
    });
}

void Transcripts::checkFolder(bool force) {
    const double t = system_.uptime();
    {
        std::lock_guard guard(lock_);
        // Unforced checks run at most once in three seconds: after one at 10.0, a call at 12.5 is
        // skipped and one at 13.0 goes through. Skipped calls do not move the time, forced ones
        // do. The initial minus infinity lets the first call pass.
        if (!force && t - lastFolderCheck_ < 3) return;
        lastFolderCheck_ = t;
    }
    store_->queue().async([this] { syncFolder(); });
}

// Brings the store and folder_ in line with the folder saved in the defaults. With none saved, the
// store is switched back only if it still has a chosen folder, so repeated checks cause no
// needless switch.
void Transcripts::syncFolder() {
    const auto resolved = LibraryFolder::resolve(defaults_);
    if (!resolved) {
        if (store_->chosenFolder()) store_->useNotesFolder(std::nullopt, true, false);
        std::lock_guard guard(lock_);
        folder_ = Folder{};
        return;
    }
    store_->useNotesFolder(resolved->url, resolved->available, false);
    const std::string label = LibraryFolder::label(resolved->url);
    // Asked of the store after the switch, so folder_ shows the state the store is in and not just
    // what resolve found.
    const bool available = store_->folderAvailable();
    // Locked only after the store calls. A store change calls changed, which takes the same
    // non-recursive mutex and would otherwise block forever.
    std::lock_guard guard(lock_);
    folder_ = Folder{label, true, available};
}

// MARK: - The notes folder

void Transcripts::revealNote(const std::optional<std::string>& id) {
    store_->queue().async([this, id] {
        // Without an id, or when the record has no note, this stays empty and the folder is opened
        // instead.
        std::optional<std::filesystem::path> note = id ? store_->noteURL(*id) : std::nullopt;
        const auto dir = store_->notesDirectory();
        // Created first, because the folder may not exist before the first note is written and
        // there would be nothing to open.
        system_.fileManager->createDirectories(dir);
        auto reveal = system_.reveal;
        if (!reveal) return;
        // Captures copies and not this, so the main-thread block does not depend on the facade
        // still being alive.
        system_.onMain([reveal, note, dir] {
            if (note)
                reveal->showItem(*note);
            else
                reveal->openFolder(dir);
        });
    });
}

std::optional<Transcripts::Folder> Transcripts::chooseFolder(const std::function<void(bool)>& hidePopover) {
    // No panel and a dismissed panel look the same to the caller: nullopt, with the current folder
    // untouched.
    if (!system_.panel) return std::nullopt;
    auto url = LibraryFolder::choose(*system_.panel, hidePopover, system_.russian);
    if (!url) return std::nullopt;
    if (auto bookmark = LibraryFolder::bookmark(*url)) defaults_.set(LibraryFolder::bookmarkKey, *bookmark);
    Folder chosen{LibraryFolder::label(*url), true, LibraryFolder::isReachable(*url)};
    {
        std::lock_guard guard(lock_);
        // Set at once, so folder() already answers with the new choice while the store's switch is
        // still waiting in its queue.
        folder_ = chosen;
    }
    store_->queue().async([this, path = *url, available = chosen.available] { store_->useNotesFolder(path, available, true); });
    return chosen;
}

Transcripts::Folder Transcripts::resetFolder() {
    // Removed before the switch is queued, so a syncFolder that runs in between finds no saved
    // folder and arrives at the same default.
    defaults_.remove(LibraryFolder::bookmarkKey);
    {
        std::lock_guard guard(lock_);
        folder_ = Folder{};
    }
    store_->queue().async([this] { store_->useNotesFolder(std::nullopt, true, true); });
    return Folder{};
}

Transcripts::Folder Transcripts::folder() const {
    std::lock_guard guard(lock_);
    return folder_;
}

// Reads the cached number, so it never waits for the store. It is 0 until launch has loaded the
// records and follows each change after that.
std::size_t Transcripts::savedCount() const {
    std::lock_guard guard(lock_);
    return savedCount_;
}

// MARK: - Page reads

void Transcripts::list(const std::optional<std::string>& query, std::int64_t offset, std::int64_t limit, Done<Page> done) {
    onStore<Page>([query, offset, limit](LibraryStore& s) { return s.list(query, offset, limit); }, std::move(done));
}

void Transcripts::record(const std::string& id, Done<std::optional<Found>> done) {
    onStore<std::optional<Found>>(
        [id](LibraryStore& s) -> std::optional<Found> {
            auto r = s.record(id);
            if (!r) return std::nullopt;
            return Found{std::move(r->meta), std::move(r->rows)};
        },
        std::move(done));
}

void Transcripts::rename(const std::string& id, const std::string& title, Done<std::optional<LibraryMeta>> done) {
    onStore<std::optional<LibraryMeta>>(
        [this, id, title](LibraryStore& s) {
            auto renamed = s.rename(id, title);
            // Queued as a separate block, so done receives the new title before the transcript
            // text is read for the index. A live record is skipped, as close will index it under
            // its current title.
            if (renamed && renamed->status != LibraryStatus::live)
                s.queue().async([this, meta = *renamed] { indexInSpotlight({meta}); });
            return renamed;
        },
        std::move(done));
}

void Transcripts::remove(const std::string& id, Done<bool> done) {
    onStore<bool>(
        [this, id](LibraryStore& s) {
            const bool removed = s.deleteRecord(id);
            if (removed) spotlight_->remove({id});
            return removed;
        },
        std::move(done));
}

void Transcripts::deleteAll(Done<std::int64_t> done) {
    onStore<std::int64_t>(
        [this](LibraryStore& s) {
            const auto ids = s.deleteAll();
            spotlight_->remove(ids);
            return static_cast<std::int64_t>(ids.size());
        },
        std::move(done));
}

// Uses the caller's number and not keepDays_, so the effect of a setting can be asked before it is
// saved.
void Transcripts::purgeCount(int keepDays, Done<std::int64_t> done) {
    onStore<std::int64_t>([keepDays](LibraryStore& s) { return static_cast<std::int64_t>(s.purgeCount(keepDays)); },
                          std::move(done));
}

void Transcripts::newestRecord(Done<std::optional<Found>> done) {
    onStore<std::optional<Found>>(
        [](LibraryStore& s) -> std::optional<Found> {
            // Takes the first record with at least one row, and so relies on all() listing the
            // newest first.
            for (const auto& meta : s.all())
                if (meta.rowCount >= 1) return Found{meta, s.rows(meta.id)};
            return std::nullopt;
        },
        std::move(done));
}

void Transcripts::exportRecord(const std::string& id, ExportFormat format, Done<std::optional<std::string>> done) {
    std::optional<Found> live;
    {
        std::lock_guard guard(lock_);
        // Copied now, on the caller's thread: the export holds the rows present at the call, even
        // if a new live record replaces the buffer before the block runs.
        if (buffer_ && buffer_->first.id == id) live = Found{buffer_->first, buffer_->second};
    }
    const NoteLabels labels = this->labels();
    const TimeZone zone = system_.timeZone;
    onStore<std::optional<std::string>>(
        [id, format, live = std::move(live), labels, zone](LibraryStore& s) -> std::optional<std::string> {
            std::optional<Found> found;
            bool fromBuffer = false;
            // The stored record wins over the buffer. The copy serves a live record the store does
            // not have, such as one begun with autosave off.
            if (auto stored = s.record(id)) {
                found = Found{std::move(stored->meta), std::move(stored->rows)};
            } else if (live) {
                found = live;
                fromBuffer = true;
            }
            if (!found) return std::nullopt;
            if (format == ExportFormat::md) {
                // beginLive set the duration to 0 and add does not update the buffered meta, so
                // the length is worked out from the rows.
                const LibraryMeta meta = fromBuffer ? LibraryEntry::withDuration(found->meta, found->rows) : found->meta;
                return MarkdownNote::build(LibraryStore::noteInput(meta, found->rows, labels, zone));
            }
            const auto paragraphs = Paragraphs::paragraphs(found->rows);
            return Paragraphs::transcriptText(paragraphs, labels.others, labels.me, Paragraphs::hasBothSources(found->rows)) +
                   "\n";
        },
        std::move(done));
}

// MARK: - Call notes

void Transcripts::notes(const std::string& id, Done<std::optional<JSONValue>> done) {
    onStore<std::optional<JSONValue>>(
        [id](LibraryStore& s) -> std::optional<JSONValue> {
            auto meta = s.meta(id);
            if (!meta) return std::nullopt;
            return meta->notes;
        },
        std::move(done));
}

// Gives no answer, but a notes call made afterwards sees the new value, because both go through
// the same queue in order.
void Transcripts::setNotes(const std::string& id, const std::optional<JSONValue>& notes) {
    store_->queue().async([this, id, notes] { store_->setNotes(id, notes); });
}

// MARK: - Desktop search

void Transcripts::indexAll() { indexInSpotlight(store_->all()); }

void Transcripts::indexInSpotlight(const std::vector<LibraryMeta>& metas) {
    // Taken before the switch is tested and handed on with the items, so a change to the gate
    // after this point can be told from the number.
    const std::int64_t generation = spotlight_->gate().current();
    {
        std::lock_guard guard(lock_);
        if (!spotlightOn_) return;
    }
    if (spotlight_->indexMode() == SpotlightMode::notes || !spotlight_->available() || metas.empty()) return;
    std::vector<Spotlight::Item> items;
    for (const auto& meta : metas) {
        // Skips unfinished records, those without rows, and those the store holds only as
        // transient.
        if (!isIndexable(meta.status) || meta.rowCount < 1 || store_->isTransient(meta.id)) continue;
        items.push_back(spotlightItem(meta, store_->plainText(meta.id), system_.russian, system_.timeZone));
    }
    if (items.empty()) return;
    // The text was read above, on the store's queue; only the pictures are made on the main
    // thread. The block owns its copies of the pointers and items, and is mutable because it fills
    // in thumbnails and then moves the items out.
    system_.onMain([spotlight = spotlight_, icons = system_.icons, items = std::move(items), generation]() mutable {
        for (auto& item : items) {
            // The file type comes first. An application without an icon, or a missing icon source,
            // leaves the item without a thumbnail but still indexed.
            if (item.fileType)
                item.thumbnail = AppIcons::fileThumbnail(*item.fileType);
            else if (item.appId && icons)
                if (auto icon = icons->image(*item.appId)) item.thumbnail = AppIcons::png(*icon, 64);
        }
        spotlight->index(std::move(items), generation);
    });
}

} // namespace murmelo::library

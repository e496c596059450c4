/*
 * Keeps the library's records in memory and mirrors them on disk: a folder for each stored record
 * with its meta and rows, an index.json over them, and a Markdown note in the app's or the chosen
 * folder. A recording runs through begin, append, end and close; a file record through setProgress
 * and endFile. Between these, flush saves meta and index and tells the listener. The index is
 * loaded on first use. A note's hash is recorded when it is written, and a file that no longer
 * matches is left to the user. Nothing here takes a lock, so calls must come from one queue.
 */
#include "Murmelo/Library/LibraryStore.h"

#include "MurmeloCore/Library/AutoTitle.h"
#include "MurmeloCore/Library/LibraryCoding.h"
#include "MurmeloCore/Library/LibraryHash.h"
#include "MurmeloCore/Library/LibraryInput.h"
#include "MurmeloCore/Library/NoteNames.h"
#include "MurmeloCore/Shared/Paragraphs.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Uuid.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace murmelo {

namespace {

using Path = std::filesystem::path;

// "." and ".." resolved, no trailing separator: how folders and note files are compared.
Path standard(const Path& path) {
    // lexically_normal keeps a trailing separator, so "/a/b/" has an empty filename and its parent
    // "/a/b" is taken. The root "/" has no relative part and stays as it is.
    Path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

std::optional<Path> standard(const std::optional<Path>& path) {
    if (!path) return std::nullopt;
    return standard(*path);
}

// For a final status load trusts the index entry without opening the meta file, and isBusy no
// longer blocks deleting or purging.
bool isFinal(LibraryStatus status) {
    return status != LibraryStatus::live && status != LibraryStatus::transcribing && status != LibraryStatus::queued;
}

// Equal start times fall back to the id, larger first, so the order is total and the pages cut by
// list do not shift between calls.
bool newestFirst(const LibraryMeta& a, const LibraryMeta& b) {
    if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
    return a.id > b.id;
}

// Rounded to the millisecond the documents keep, so that a record reads back as it is held.
Date::duration seconds(double s) {
    // For example, 12.3456 s becomes 12346 ms.
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(s));
}

// Negative when the clock was set back between the two; end clamps that to zero.
double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

} // namespace

// An empty now falls back to the system clock and an empty log to one that drops its text, so both
// can be called unchecked. An empty trash stays empty, and deleteRecord and deleteAll then refuse
// a record that has a folder on disk.
LibraryStore::LibraryStore(Path root, std::shared_ptr<FileManager> fileManager, Now now, TimeZone timeZone,
                           TrashFn trash, Log log)
    : autoTitle([](const LibraryMeta& meta) { return AutoTitle::title(meta, false); }), root_(std::move(root)),
      fm_(std::move(fileManager)), now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })),
      trash_(std::move(trash)), timeZone_(std::move(timeZone)),
      log_(log ? std::move(log) : Log([](std::string_view) {})),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("mrm.library")) {}

// The queue goes first, while the maps and the file manager that its tasks use still exist.
LibraryStore::~LibraryStore() { queue_.reset(); }

bool LibraryStore::isBusy(LibraryStatus status) { return !isFinal(status); }

// MARK: folders

LibraryStore::Path LibraryStore::appNotesURL() const { return root_ / "notes"; }

// An unavailable folder does not cancel the choice: notes go to the app's folder until
// useNotesFolder finds the chosen one usable again.
NoteRef::Place LibraryStore::notePlace() const {
    return chosenFolder_ && folderAvailable_ ? NoteRef::Place::folder : NoteRef::Place::app;
}

LibraryStore::Path LibraryStore::notesDirectory() const { return directory(notePlace()); }

LibraryStore::Path LibraryStore::directory(NoteRef::Place place) const {
    if (place == NoteRef::Place::folder && chosenFolder_) return *chosenFolder_;
    return appNotesURL();
}

// Callers treat none like a note that is missing, so a bad stored name leads to a fresh note and
// never to a path outside the folder.
std::optional<LibraryStore::Path> LibraryStore::notePath(NoteRef::Place place, const std::string& name) const {
    // Names come from the library's JSON, which anyone can edit: only a plain name inside the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    return directory(place) / name;
}

// The test of whether the store may still overwrite or remove a note: its bytes must hash to the
// value recorded at the last write. An unreadable file counts as changed and is left alone.
bool LibraryStore::isUnchangedNote(const Path& file, const NoteRef& note) {
    auto bytes = fm_->read(file);
    return bytes && LibraryHash::sha256Hex(*bytes) == note.sha256;
}

std::optional<LibraryStore::Path> LibraryStore::noteURL(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || !it->second.note) return std::nullopt;
    auto path = notePath(it->second.note->place, it->second.note->name);
    // The user may have moved or deleted the note, so a path is handed out only while something is
    // there.
    if (!path || !fm_->exists(*path)) return std::nullopt;
    return path;
}

void LibraryStore::emit(const Change& change) {
    if (onChange) onChange(change);
}

// MARK: loading and the index

void LibraryStore::load() {
    if (loaded_) return;
    // Set before any work, because writeIndex at the end calls load again and must get straight
    // back.
    loaded_ = true;

    std::unordered_map<std::string, LibraryMeta> index;
    bool rewrite = false;
    if (auto bytes = fm_->read(root_ / "index.json")) {
        try {
            for (auto& meta : LibraryCoding::decoder().decode<std::vector<LibraryMeta>>(*bytes))
                index[meta.id] = std::move(meta);
        } catch (const std::exception&) {
            log_("library: index.json broken, rebuilding");
            index.clear();
            rewrite = true;
        }
    } else {
        // With no readable index a rebuild is needed only if a sessions folder exists, so a first
        // start with an empty library writes nothing.
        rewrite = fm_->exists(sessionsURL());
    }

    auto names = fm_->list(sessionsURL());
    if (!names) {
        // A folder that exists but cannot be listed says nothing about which records are gone: keep
        // the index as it is rather than rewrite it empty.
        for (auto& [id, meta] : index)
            if (LibraryMeta::isValidID(id)) metas_[id] = meta;
        return;
    }

    auto decoder = LibraryCoding::decoder();
    for (const auto& id : *names) {
        if (!LibraryMeta::isValidID(id)) continue;
        auto entry = index.find(id);
        // A final record's index entry is enough. A busy one may have a newer meta file, since
        // setProgress saves meta more often than the index, so that file is read below.
        if (entry != index.end() && isFinal(entry->second.status)) {
            metas_[id] = entry->second;
            continue;
        }
        std::optional<LibraryMeta> fromFile;
        if (auto bytes = fm_->read(metaURL(id))) {
            try {
                auto meta = decoder.decode<LibraryMeta>(*bytes);
                // A meta file whose id differs from its folder's name, as in a folder copied by
                // hand, is not accepted.
                if (meta.id == id) fromFile = std::move(meta);
            } catch (const std::exception&) {
                log_("library: meta of " + id + " cannot be read, left in place");
            }
        }
        if (fromFile) {
            // The meta file wins over the index, and a difference between them marks the index for
            // rewriting.
            if (entry == index.end() || !(entry->second == *fromFile)) rewrite = true;
            metas_[id] = std::move(*fromFile);
        } else if (entry != index.end()) {
            // The meta file could not be used, so the record lives on with what the index knew.
            metas_[id] = entry->second;
        }
    }
    // An entry not taken over has no folder any more, so the index on disk has to lose it too.
    for (const auto& [id, meta] : index)
        if (!metas_.count(id)) rewrite = true;
    if (rewrite) writeIndex();
}

// Writes the whole list on each call, so the cost grows with the library; append therefore reaches
// it through the timed flush and not for each row.
void LibraryStore::writeIndex() {
    if (!fm_->createDirectories(root_)) {
        failed(std::nullopt, "index");
        return;
    }
    load();
    std::vector<LibraryMeta> list;
    list.reserve(metas_.size());
    // Transient records are left out, since a listed one would have no folder behind it at the
    // next start.
    for (const auto& [id, meta] : metas_)
        if (!transient_.count(id)) list.push_back(meta);
    std::stable_sort(list.begin(), list.end(), newestFirst);
    try {
        if (fm_->writeAtomically(root_ / "index.json", LibraryCoding::encoder().encode(list))) return;
    } catch (const LibraryEncodingError&) {
    }
    failed(std::nullopt, "index");
}

void LibraryStore::failed(const std::optional<std::string>& id, std::string_view step) {
    log_("library: write failed (" + std::string(step) + ")");
    // Each failure is logged, but the listener hears of a given record only once, so a full disk
    // does not raise an alert for every row. Index failures carry no id and are reported each
    // time.
    if (id && !failedOnce_.insert(*id).second) return;
    if (onWriteFailed) onWriteFailed(id);
}

std::vector<LibraryMeta> LibraryStore::all() {
    load();
    std::vector<LibraryMeta> list;
    list.reserve(metas_.size());
    for (const auto& [id, meta] : metas_) list.push_back(meta);
    std::stable_sort(list.begin(), list.end(), newestFirst);
    return list;
}

std::optional<LibraryMeta> LibraryStore::meta(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return std::nullopt;
    return it->second;
}

std::size_t LibraryStore::count() {
    load();
    return metas_.size();
}

bool LibraryStore::hasRecord(const std::string& id) {
    load();
    // A folder without usable meta also counts, so begin does not write into files of a record
    // that load could not read.
    return metas_.count(id) || fm_->exists(folderURL(id));
}

std::vector<StoredRow> LibraryStore::rows(const std::string& id) {
    if (auto it = transientRows_.find(id); it != transientRows_.end()) return it->second;
    std::vector<StoredRow> rows;
    // The id becomes part of a path, so one of the wrong form reads as no rows.
    if (!LibraryMeta::isValidID(id)) return rows;
    auto bytes = fm_->read(rowsURL(id));
    if (!bytes) return rows;
    auto decoder = LibraryCoding::decoder();
    std::string_view text = *bytes;
    std::size_t start = 0;
    // In a text of 10 bytes with a newline at 4, the first line is bytes 0 to 3 and the next
    // starts at 5. With no further newline that line ends at 10, start becomes 11 and the loop
    // stops. Empty lines are skipped.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            try {
                rows.push_back(decoder.decode<StoredRow>(text.substr(start, end - start)));
            } catch (const std::exception&) {
                // A line cut by a crash, or a damaged one: the rest still reads.
            }
        }
        start = end + 1;
    }
    return rows;
}

// MARK: recording

void LibraryStore::begin(const LibraryMeta& meta, bool persist) {
    load();
    const std::string& id = meta.id;
    if (!LibraryMeta::isValidID(id)) {
        log_("library: a record id of the wrong form, not stored");
        return;
    }
    if (hasRecord(id)) {
        log_("library: a record with this id exists already, not replaced");
        return;
    }
    if (persist) {
        // A failure is reported, yet the record stays in memory: writeMeta and append try to
        // create the folder and the rows file again later.
        if (!fm_->createDirectories(folderURL(id))) {
            failed(id, "begin");
        } else if (!fm_->exists(rowsURL(id)) && !fm_->createFile(rowsURL(id))) {
            failed(id, "begin");
        }
        metas_[id] = meta;
        // Both timers start now, so the first flush and the first note wait a full interval
        // instead of coming with the first row.
        lastFlush_[id] = now_();
        lastNote_[id] = now_();
        writeMeta(meta);
        writeIndex();
    } else {
        // Marked as transient, the record lives in memory alone: writeMeta, writeNote and
        // writeIndex all skip such ids.
        transient_.insert(id);
        transientRows_[id] = {};
        metas_[id] = meta;
        lastFlush_[id] = now_();
        lastNote_[id] = now_();
    }
    emit(Change::upsert(meta));
}

void LibraryStore::writeMeta(const LibraryMeta& meta) {
    // A record that is not rewritable keeps its file as it is, so fields this program does not
    // know are not lost by writing it back.
    if (!meta.isRewritable() || transient_.count(meta.id)) return;
    try {
        if (fm_->createDirectories(folderURL(meta.id)) &&
            fm_->writeAtomically(metaURL(meta.id), LibraryCoding::encoder().encode(meta)))
            return;
    } catch (const LibraryEncodingError&) {
    }
    failed(meta.id, "meta");
}

// Stores the row first and counts it afterwards: a failed write returns early, so rowCount and
// durationSec do not run ahead of the rows file. Rows that are blank after trimming are dropped.
void LibraryStore::append(const StoredRow& row, const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return;
    if (!it->second.isRewritable() || platform::foundation::trimmed(row.text).empty()) return;

    if (transient_.count(id)) {
        transientRows_[id].push_back(row);
    } else {
        std::string line;
        try {
            line = LibraryCoding::encoder().encode(row) + "\n";
        } catch (const LibraryEncodingError&) {
            failed(id, "row");
            return;
        }
        Path file = rowsURL(id);
        // A rows file that begin could not create, or that has gone since, is made again here.
        bool ok = fm_->exists(file) || (fm_->createDirectories(folderURL(id)) && fm_->createFile(file));
        if (!ok || !fm_->append(file, line)) {
            failed(id, "row");
            return;
        }
    }

    LibraryMeta meta = it->second;
    meta.rowCount += 1;
    // The length only grows: with 12.0 held, a row ending at 10.5 leaves it at 12.0.
    meta.durationSec = std::max(meta.durationSec, row.end);
    std::set<std::string> seen;
    // The set of sources is held in memory only and is empty for a record taken up again later. A
    // stored both is then expanded to its two sources, and the flag is never cleared here.
    if (auto s = sources_.find(id); s != sources_.end()) seen = s->second;
    if (seen.empty() && meta.both) seen = {"app", "mic"};
    seen.insert(row.source);
    meta.both = meta.both || seen.size() > 1;
    sources_[id] = std::move(seen);
    // Read before the record is moved into the map, which leaves meta unusable.
    LibraryStatus status = meta.status;
    metas_[id] = std::move(meta);
    dirty_.insert(id);

    // The row itself is already stored. Meta, index and note cost more and follow on their own
    // timers, where a missing entry counts as due.
    Date t = now_();
    auto flushed = lastFlush_.find(id);
    if (flushed == lastFlush_.end() || t - flushed->second >= flushEvery) flush(id);
    // Only a running record refreshes its note while it grows; end, endFile and close write it for
    // the others.
    if (status == LibraryStatus::live || status == LibraryStatus::transcribing) {
        auto noted = lastNote_.find(id);
        if (noted == lastNote_.end() || t - noted->second >= noteEvery) writeNote(id);
    }
}

void LibraryStore::flush(const std::string& id) {
    auto it = metas_.find(id);
    if (it == metas_.end()) return;
    // Cleared before saving, so that a writeNote that follows sees a clean record and saves the
    // index itself when it changes the note.
    dirty_.erase(id);
    lastFlush_[id] = now_();
    LibraryMeta meta = it->second;
    writeMeta(meta);
    writeIndex();
    emit(Change::upsert(meta));
}

void LibraryStore::end(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || !it->second.isRewritable()) return;
    Date t = now_();
    LibraryMeta& meta = it->second;
    // Only live turns into done; a record that already has another status keeps it.
    if (meta.status == LibraryStatus::live) meta.status = LibraryStatus::done;
    meta.endedAt = t;
    // The wall-clock length replaces the one append took from the rows, so silence at the end
    // counts too. A clock set back gives 0, not a negative length.
    meta.durationSec = std::max(0.0, secondsBetween(meta.startedAt, t));
    dirty_.insert(id);
    flush(id);
    writeNote(id);
}

std::optional<LibraryMeta> LibraryStore::close(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return std::nullopt;
    const LibraryMeta& meta = it->second;
    // A record that ended without a row is deleted with its folder, and the caller gets none. A
    // live one is kept even when empty, so end has to run before close for an empty recording to
    // go.
    if (meta.rowCount == 0 && meta.status != LibraryStatus::live && meta.isRewritable()) {
        removeForGood(id);
        emit(Change::remove(id));
        return std::nullopt;
    }
    if (dirty_.count(id)) flush(id);
    writeNote(id);
    lastFlush_.erase(id);
    lastNote_.erase(id);
    sources_.erase(id);
    return metas_.at(id);
}

// Deletes outright, without the Trash. The note goes along only when it lies in the app's folder
// and is unchanged; one in the user's chosen folder stays.
void LibraryStore::removeForGood(const std::string& id) {
    auto it = metas_.find(id);
    if (it != metas_.end() && it->second.note && it->second.note->place == NoteRef::Place::app) {
        NoteRef note = *it->second.note;
        // Done before forgetRecord, because noteURL finds the file through the record.
        if (auto file = noteURL(id); file && isUnchangedNote(*file, note)) fm_->remove(*file);
    }
    fm_->remove(folderURL(id));
    forgetRecord(id);
    writeIndex();
}

// Clears memory only. Callers deal with the files first, since the paths of the note come from the
// record being dropped.
void LibraryStore::forgetRecord(const std::string& id) {
    metas_.erase(id);
    dirty_.erase(id);
    lastFlush_.erase(id);
    lastNote_.erase(id);
    sources_.erase(id);
    search_.forget(id);
    transient_.erase(id);
    transientRows_.erase(id);
}

// MARK: notes

NoteInput LibraryStore::noteInput(const LibraryMeta& meta, const std::vector<StoredRow>& rows,
                                  const NoteLabels& labels, const TimeZone& timeZone) {
    std::vector<NoteProperty> properties;
    if (!meta.file && meta.app && meta.app->id != "system") properties.push_back({"app", meta.app->name});
    std::optional<std::string> fileName;
    if (meta.file) fileName = meta.file->name;
    return NoteInput(meta.title, fileName, meta.startedAt, timeZone, meta.durationSec,
                     MarkdownNote::noteLanguage(meta.languages, rows), std::move(properties), rows, labels);
}

std::optional<std::string> LibraryStore::markdown(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return std::nullopt;
    return MarkdownNote::build(noteInput(it->second, rows(id), labels, timeZone_));
}

std::string LibraryStore::plainText(const std::string& id) {
    std::string text;
    for (const auto& paragraph : Paragraphs::paragraphs(rows(id))) {
        if (!text.empty()) text += "\n\n";
        text += Paragraphs::paraText(paragraph);
    }
    return text;
}

// Builds the note's text, settles on a place and a name, writes the file and then records place,
// name and hash. Transient, empty and not rewritable records get no note. If the chosen folder
// refuses the write, the note goes to the app's folder instead.
void LibraryStore::writeNote(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return;
    LibraryMeta meta = it->second;
    if (!meta.isRewritable() || meta.rowCount == 0 || transient_.count(id)) return;

    const std::string data = MarkdownNote::build(noteInput(meta, rows(id), labels, timeZone_));
    const std::string hash = LibraryHash::sha256Hex(data);
    // A file that already holds exactly this text can be taken over without loss, for instance one
    // written just before the program stopped and never recorded.
    auto holdsNewText = [&](const Path& file) {
        auto bytes = fm_->read(file);
        return bytes && LibraryHash::sha256Hex(*bytes) == hash;
    };

    // The file the store wrote last time, when it is still as written.
    std::optional<Path> verifiedOld;
    std::optional<Path> storedFile = meta.note ? notePath(meta.note->place, meta.note->name) : std::nullopt;
    if (storedFile && fm_->exists(*storedFile)) {
        auto bytes = fm_->read(*storedFile);
        // An edited or unreadable note ends the call: the store neither overwrites it nor puts a
        // second note beside it.
        if (!bytes || LibraryHash::sha256Hex(*bytes) != meta.note->sha256) return; // the user's now
        verifiedOld = standard(*storedFile);
    }

    NoteRef::Place place = notePlace();
    bool firstAttempt = true;
    std::string name;
    // Runs at most twice: once for the current place and, if the chosen folder fails, once more
    // for the app's folder.
    for (;;) {
        Path dir = directory(place);
        std::string base = NoteNames::noteFileName(meta.title, meta.startedAt, timeZone_);
        // The recorded name is kept while it still fits the title and date, so a note that got a
        // different name to avoid a clash does not change it at each save.
        bool keep = meta.note && meta.note->place == place && storedFile && NoteNames::isVariant(meta.note->name, base);
        // The recorded file is gone. Its name can be used again unless another file with different
        // text has taken it since.
        if (keep && !verifiedOld) {
            Path existing = dir / meta.note->name;
            if (fm_->exists(existing) && !holdsNewText(existing)) keep = false;
        }
        if (keep) {
            name = meta.note->name;
        } else {
            // Names recorded for other records in the same place are reserved even while their
            // files are missing, so two records never share one note.
            std::unordered_set<std::string> taken;
            for (const auto& [otherId, other] : metas_)
                if (otherId != id && other.note && other.note->place == place) taken.insert(other.note->name);
            // The callback returns true for a name that is in use. This record's own unchanged
            // file and a file with the same text count as free.
            name = NoteNames::unique(base, [&](const std::string& candidate) {
                if (taken.count(candidate)) return true;
                Path file = dir / candidate;
                if (!fm_->exists(file)) return false;
                if (verifiedOld && standard(file) == *verifiedOld) return false;
                return !holdsNewText(file);
            });
        }
        if (meta.note && meta.note->place == place && meta.note->name == name && meta.note->sha256 == hash &&
            verifiedOld)
            return; // already on disk as it would be written

        if (fm_->createDirectories(dir) && fm_->writeAtomically(dir / name, data)) break;

        if (place == NoteRef::Place::folder && firstAttempt) {
            log_("library: notes folder not writable, using the app's folder");
            // Remembered so that a later report that the folder is available is not enough;
            // useNotesFolder first has to write a probe file there.
            refusedFolder_ = standard(chosenFolder_);
            bool wasAvailable = folderAvailable_;
            folderAvailable_ = false;
            // Listeners learn that notes now go elsewhere. During useNotesFolder's pass this is
            // held back, because that method sends one reset at its end.
            if (wasAvailable && !batching_) emit(Change::reset());
            place = NoteRef::Place::app;
            firstAttempt = false;
            continue;
        }
        failed(id, "note");
        return;
    }

    Path written = standard(directory(place) / name);
    // The old file goes only after the new one is written, and not when a note falls back from the
    // chosen folder to the app's: that copy stays where the user can see it.
    if (verifiedOld && *verifiedOld != written &&
        !(meta.note->place == NoteRef::Place::folder && place == NoteRef::Place::app))
        fm_->remove(*verifiedOld);
    // The copy left in the chosen folder is remembered, so rewrite can take it up again when the
    // folder returns. An earlier memory is not replaced.
    if (place == NoteRef::Place::app && meta.note && meta.note->place == NoteRef::Place::folder && !meta.awayNote)
        meta.awayNote = meta.note;
    meta.note = NoteRef{place, name, hash, now_()};
    metas_[id] = meta;
    lastNote_[id] = now_();
    writeMeta(meta);
    // A dirty record is about to be flushed, which writes the index anyway.
    if (!dirty_.count(id)) writeIndex();
}

// MARK: notes folder switching

bool LibraryStore::probeWrite(const Path& folder) {
    // The random name keeps the probe from truncating a file of the user's. A real write also
    // finds a full disk or a read-only volume.
    Path probe = folder / (".murmelo-check-" + platform::foundation::UUID::random().string());
    if (!fm_->write(probe, "ok")) return false;
    fm_->remove(probe);
    return true;
}

// Brings one note to the current place. A note already there, or a record without one, is a plain
// writeNote; otherwise the old reference is taken off the record so that writeNote starts afresh
// in the new place.
void LibraryStore::rewrite(const std::string& id) {
    auto it = metas_.find(id);
    if (it == metas_.end()) return;
    NoteRef::Place target = notePlace();
    LibraryMeta meta = it->second;
    if (!meta.note || meta.note->place == target) {
        writeNote(id);
        return;
    }
    const NoteRef before = *meta.note;
    auto oldFile = notePath(before.place, before.name);
    bool oldUnchanged = oldFile && fm_->exists(*oldFile) && isUnchangedNote(*oldFile, before);

    std::optional<NoteRef> restore;
    // On the way back from the app's folder, the copy left behind in the chosen folder is adopted
    // if it is unchanged. writeNote then updates that file instead of adding a second one next to
    // it.
    if (before.place == NoteRef::Place::app && target == NoteRef::Place::folder && meta.awayNote) {
        auto away = notePath(NoteRef::Place::folder, meta.awayNote->name);
        if (away && fm_->exists(*away) && isUnchangedNote(*away, *meta.awayNote)) restore = meta.awayNote;
    }
    meta.note = restore;
    meta.awayNote.reset();
    metas_[id] = meta;

    writeNote(id);

    LibraryMeta& now = metas_.at(id);
    // The app's copy is removed only once the note really lies in the chosen folder, and only if
    // the user has not edited it.
    if (before.place == NoteRef::Place::app && oldUnchanged && now.note && now.note->place == NoteRef::Place::folder)
        fm_->remove(*oldFile);
    // No note was written, so the record goes back to the reference it had and the old file is not
    // orphaned.
    if (!now.note) now.note = before;
    writeMeta(now);
}

// Sets the chosen folder and moves notes to match. With writeAll every rewritable record with rows
// is written again; without it only notes that had fallen back to the app's folder are brought to
// the chosen one. Returns whether the folder, its availability or a note's place changed, and true
// for any record handled under writeAll.
bool LibraryStore::useNotesFolder(const std::optional<Path>& folder, bool available, bool writeAll) {
    load();
    const auto folderBefore = standard(chosenFolder_);
    const bool availableBefore = folderAvailable_;

    // A different folder or an explicit full write gives the choice a fresh start; repeating the
    // same folder keeps the memory of its refusal.
    if (writeAll || standard(folder) != folderBefore) refusedFolder_.reset();
    chosenFolder_ = folder;
    bool decided;
    if (!available) {
        decided = false;
    } else if (!refusedFolder_) {
        decided = true;
    } else if (folder && *refusedFolder_ == standard(*folder)) {
        // The same folder refused a write earlier, so it is taken back only when a probe succeeds.
        decided = probeWrite(*refusedFolder_);
        if (decided) refusedFolder_.reset();
    } else {
        decided = true;
    }
    // With no folder chosen the app's own is used, and that counts as available.
    folderAvailable_ = folder ? decided : true;

    batching_ = true;
    bool anyChanged = false;
    // all returns copies, so rewrite can change the map during the loop.
    for (const auto& record : all()) {
        if (!record.isRewritable() || record.rowCount <= 0) continue;
        if (!writeAll && !(notePlace() == NoteRef::Place::folder && record.note &&
                           record.note->place == NoteRef::Place::app))
            continue;
        std::optional<NoteRef::Place> placeBefore;
        if (record.note) placeBefore = record.note->place;
        rewrite(record.id);
        // Read again from the map, because record still holds the state from before the rewrite.
        const auto& after = metas_.at(record.id).note;
        if (writeAll || !placeBefore || !after || after->place != *placeBefore) anyChanged = true;
    }
    batching_ = false;
    if (anyChanged) writeIndex();

    bool moved = standard(chosenFolder_) != folderBefore || folderAvailable_ != availableBefore;
    if (moved || anyChanged) emit(Change::reset());
    return moved || anyChanged;
}

// MARK: listing

LibraryStore::Page LibraryStore::list(const std::optional<std::string>& query, std::int64_t offset,
                                      std::int64_t limit) {
    auto records = all();
    auto words = LibrarySearch::words(query.value_or(""));
    offset = std::max<std::int64_t>(offset, 0);
    limit = std::max<std::int64_t>(limit, 0);
    Page page;
    auto cut = [&](const std::vector<LibraryMeta>& matches) {
        page.total = static_cast<std::int64_t>(matches.size());
        // An offset past the end gives an empty page that still carries the total.
        if (offset >= page.total) return;
        // The limit is cut to what is left before it is added, so a huge limit cannot overflow:
        // with 45 matches, offset 40 and limit 20 the page ends at 40 + 5 = 45.
        std::int64_t last = offset + std::min(limit, page.total - offset);
        page.entries.assign(matches.begin() + offset, matches.begin() + last);
    };
    if (words.empty()) {
        cut(records);
        return page;
    }
    std::vector<LibraryMeta> matches;
    std::map<std::string, SearchHit> allHits;
    // The rows are handed over as a function, so this loop does not itself read every record's
    // file.
    for (const auto& record : records) {
        auto hit = search_.hit(record.id, record.title, record.rowCount, words,
                               [this, &record] { return rows(record.id); });
        if (!hit) continue;
        allHits[record.id] = std::move(*hit);
        matches.push_back(record);
    }
    cut(matches);
    // Only the hits of the records on this page are returned, while the total counts all matches.
    for (const auto& entry : page.entries) page.hits[entry.id] = allHits.at(entry.id);
    return page;
}

std::optional<LibraryStore::Record> LibraryStore::record(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return std::nullopt;
    return Record{it->second, rows(id)};
}

// MARK: editing, deleting, purging

std::optional<LibraryMeta> LibraryStore::rename(const std::string& id, std::string_view title) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || !it->second.isRewritable()) return std::nullopt;
    LibraryMeta meta = it->second;
    std::string clean = LibraryInput::title(title);
    // A title that is empty after cleaning goes back to the automatic one, and titleSource records
    // which of the two it is.
    if (!clean.empty()) {
        meta.title = clean;
        meta.titleSource = TitleSource::user;
    } else {
        meta.title = autoTitle ? autoTitle(meta) : AutoTitle::title(meta, false);
        meta.titleSource = TitleSource::autoTitle;
    }
    // Stored before writeNote runs, because that reads the title from the map and not from this
    // copy.
    metas_[id] = meta;

    if (meta.note) {
        auto file = notePath(meta.note->place, meta.note->name);
        if (!file || !fm_->exists(*file)) {
            // Gone, or a stored name that points out of the folder: a fresh note, never a move.
            writeNote(id);
        } else if (isUnchangedNote(*file, *meta.note)) {
            writeNote(id);
        } else {
            // The user has edited the note, so its text stays and only the file is renamed. The
            // recorded hash stays too, and the file still counts as edited afterwards.
            Path dir = directory(meta.note->place);
            Path current = standard(*file);
            std::string name = NoteNames::unique(
                NoteNames::noteFileName(meta.title, meta.startedAt, timeZone_), [&](const std::string& candidate) {
                    Path other = dir / candidate;
                    // The note's own file does not block its name, so a title that gives the same
                    // name changes nothing. Other files do, because move would replace them.
                    return fm_->exists(other) && standard(other) != current;
                });
            if (name != meta.note->name && fm_->move(*file, dir / name)) {
                meta.note->name = name;
                metas_[id] = meta;
            }
        }
    }

    // Read again, as writeNote may have changed the note reference meanwhile.
    LibraryMeta result = metas_.at(id);
    writeMeta(result);
    writeIndex();
    // The title is part of what list searches, so the cached entry is stale.
    search_.forget(id);
    emit(Change::upsert(result));
    return result;
}

std::optional<LibraryMeta> LibraryStore::setNotes(const std::string& id, const std::optional<JSONValue>& notes) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || !it->second.isRewritable()) return std::nullopt;
    // Both a missing value and a JSON null clear the notes.
    it->second.notes = notes && !notes->isNull() ? notes : std::nullopt;
    LibraryMeta meta = it->second;
    writeMeta(meta);
    if (!transient_.count(id)) writeIndex();
    return meta;
}

bool LibraryStore::isTransient(const std::string& id) const { return transient_.count(id) > 0; }

bool LibraryStore::deleteRecord(const std::string& id) {
    load();
    auto it = metas_.find(id);
    // A record of a newer format is never removed, whatever its status.
    if (it == metas_.end() || isBusy(it->second.status) || !it->second.isRewritable()) return false;
    // There is nothing on disk for a transient record, so no Trash and no index write are
    // involved.
    if (transient_.count(id)) {
        forgetRecord(id);
        emit(Change::remove(id));
        return true;
    }
    // The folder has to reach the Trash first. If that fails, or no trash function was given, the
    // record stays whole and the call returns false; a folder that is already gone is no obstacle.
    if (fm_->exists(folderURL(id)) && !(trash_ && trash_(folderURL(id)))) {
        log_("library: could not move a session to the Trash");
        return false;
    }
    if (auto note = it->second.note) {
        // An edited note stays where it is. A note that cannot be moved does not undo the
        // deletion, as the session's folder is already in the Trash.
        if (auto file = noteURL(id); file && isUnchangedNote(*file, *note) && trash_) trash_(*file);
    }
    forgetRecord(id);
    writeIndex();
    emit(Change::remove(id));
    return true;
}

// Goes on past records it cannot delete and returns the ids it did. Unlike deleteRecord it leaves
// notes in the chosen folder alone, and it writes the index and notifies once at the end.
std::vector<std::string> LibraryStore::deleteAll() {
    std::vector<std::string> deleted;
    for (const auto& record : all()) {
        if (isBusy(record.status) || !record.isRewritable()) continue;
        const std::string& id = record.id;
        if (!transient_.count(id)) {
            if (fm_->exists(folderURL(id)) && !(trash_ && trash_(folderURL(id)))) continue;
            if (record.note && record.note->place == NoteRef::Place::app) {
                if (auto file = noteURL(id); file && isUnchangedNote(*file, *record.note) && trash_) trash_(*file);
            }
        }
        forgetRecord(id);
        deleted.push_back(id);
    }
    writeIndex();
    emit(Change::reset());
    return deleted;
}

std::vector<LibraryMeta> LibraryStore::purgeable(int keepDays) {
    std::vector<LibraryMeta> expired;
    // A value below 1 means that nothing expires.
    if (keepDays < 1) return expired;
    // Widened to 64 bits before multiplying: 25000 days are 2,160,000,000 seconds, more than a
    // 32-bit int holds.
    Date cutoff = now_() - std::chrono::seconds(static_cast<std::int64_t>(keepDays) * 86400);
    for (auto& record : all()) {
        if (isBusy(record.status) || !record.isRewritable()) continue;
        // The age counts from the end, or from the start where no end was recorded; a record
        // exactly at the cutoff is kept.
        if (record.endedAt.value_or(record.startedAt) < cutoff) expired.push_back(std::move(record));
    }
    return expired;
}

std::vector<std::string> LibraryStore::purge(int keepDays) {
    load();
    std::vector<std::string> ids;
    for (const auto& record : purgeable(keepDays)) ids.push_back(record.id);
    for (const auto& id : ids) removeForGood(id);
    // Listeners are told once all the records are gone, so one that asks for the list again does
    // not see half of the purge.
    for (const auto& id : ids) emit(Change::remove(id));
    return ids;
}

// Uses the same selection as purge, so the number shown beforehand matches what would be deleted
// at that moment.
std::size_t LibraryStore::purgeCount(int keepDays) {
    load();
    return purgeable(keepDays).size();
}

// MARK: file records and recovery

void LibraryStore::setProgress(const std::string& id, double sec, bool force) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || it->second.kind != LibraryMeta::Kind::file || !it->second.isRewritable()) return;
    LibraryMeta& meta = it->second;
    // The position is kept within 0 and the file's length, and NaN or infinity becomes 0: with a
    // file of 60 s, 75 is stored as 60. An unknown length sets no upper bound.
    if (!std::isfinite(sec) || sec < 0) sec = 0;
    if (meta.file && meta.file->durationSec > 0 && sec > meta.file->durationSec) sec = meta.file->durationSec;
    meta.progressSec = sec;
    // The first progress shows that work has begun, and the new status is flushed at once whatever
    // the timer says.
    if (meta.status == LibraryStatus::queued) {
        meta.status = LibraryStatus::transcribing;
        force = true;
    }
    // Meta is saved on every call so that continueFile can resume from the latest position. The
    // index may lag, because load reads the meta file of a busy record.
    writeMeta(meta);
    dirty_.insert(id);
    auto flushed = lastFlush_.find(id);
    if (force || flushed == lastFlush_.end() || now_() - flushed->second >= flushEvery) flush(id);
}

// Prepares a file record to go on from its saved position: rows past it are dropped, and the
// record is queued again. On false the record in memory is unchanged.
bool LibraryStore::continueFile(const std::string& id) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end()) return false;
    LibraryMeta meta = it->second;
    if (meta.kind != LibraryMeta::Kind::file || !meta.isRewritable() || meta.status == LibraryStatus::live)
        return false;

    // Without saved progress the cut is 0, so rows starting at 0 or later go and the file starts
    // over.
    double cut = meta.progressSec.value_or(0);
    auto all = rows(id);
    std::vector<StoredRow> kept;
    // Decided by the start alone: with a cut at 30, a row from 28 to 33 stays and one starting at
    // 30 goes, since it will be transcribed again.
    for (const auto& row : all)
        if (row.start < cut) kept.push_back(row);

    bool isTransientRecord = transient_.count(id) > 0;
    bool rewriteRows = kept.size() < all.size();
    if (!rewriteRows && !isTransientRecord) {
        auto bytes = fm_->read(rowsURL(id));
        // A last line without its newline was cut off; the next append would be glued to it and
        // both would be unreadable.
        rewriteRows = bytes && !bytes->empty() && bytes->back() != '\n';
    }
    if (rewriteRows) {
        if (isTransientRecord) {
            transientRows_[id] = kept;
        } else {
            std::string block;
            bool ok = true;
            try {
                auto encoder = LibraryCoding::encoder();
                for (const auto& row : kept) block += encoder.encode(row) + "\n";
            } catch (const LibraryEncodingError&) {
                ok = false;
            }
            if (!ok || !fm_->writeAtomically(rowsURL(id), block)) {
                // Going on would append after rows past the cut, or onto a cut-off line.
                failed(id, "rows");
                return false;
            }
        }
        // Follows the rows really kept, which also corrects a count that had drifted from the
        // file.
        meta.rowCount = static_cast<std::int64_t>(kept.size());
        search_.forget(id);
    }
    meta.status = LibraryStatus::queued;
    meta.endedAt.reset();
    metas_[id] = meta;
    // Restarts the note timer, so the note is not rewritten with the first new row.
    lastNote_[id] = now_();
    flush(id);
    return true;
}

// Only a final status is accepted. None means the call was refused or the record is transient; the
// latter is still ended and announced through flush.
std::optional<LibraryMeta> LibraryStore::endFile(const std::string& id, LibraryStatus status) {
    load();
    auto it = metas_.find(id);
    if (it == metas_.end() || it->second.kind != LibraryMeta::Kind::file || !it->second.isRewritable() ||
        isBusy(status))
        return std::nullopt;
    it->second.status = status;
    it->second.endedAt = now_();
    flush(id);
    writeNote(id);
    lastFlush_.erase(id);
    lastNote_.erase(id);
    sources_.erase(id);
    if (transient_.count(id)) return std::nullopt;
    return metas_.at(id);
}

// Marks every queued or transcribing file record as partial, so it must run before any file job
// starts, or it would end running ones too.
std::vector<LibraryMeta> LibraryStore::recoverFiles() {
    std::vector<LibraryMeta> repaired;
    for (auto record : all()) {
        if (record.kind != LibraryMeta::Kind::file || !record.isRewritable()) continue;
        if (record.status != LibraryStatus::queued && record.status != LibraryStatus::transcribing) continue;
        record.status = LibraryStatus::partial;
        // An end time that is already recorded is not replaced by the time of the repair.
        if (!record.endedAt) record.endedAt = now_();
        // Counted from the rows file, because the saved count lags behind it by up to one flush
        // interval.
        record.rowCount = static_cast<std::int64_t>(rows(record.id).size());
        metas_[record.id] = record;
        writeMeta(record);
        writeNote(record.id);
        const LibraryMeta& now = metas_.at(record.id);
        repaired.push_back(now);
        emit(Change::upsert(now));
    }
    if (!repaired.empty()) writeIndex();
    return repaired;
}

// Repairs recordings still marked live from an earlier run, so it must run before a new one
// begins. Those without a readable row are deleted; the others become interrupted, with their
// figures taken from the rows.
std::vector<LibraryMeta> LibraryStore::recoverInterrupted() {
    std::vector<LibraryMeta> repaired;
    for (auto record : all()) {
        if (record.status != LibraryStatus::live || !record.isRewritable()) continue;
        auto rows = this->rows(record.id);
        if (rows.empty()) {
            removeForGood(record.id);
            emit(Change::remove(record.id));
            continue;
        }
        double end = 0;
        // The latest time named by a row is the best known end. The start is compared too, so a
        // row from 6 to 5 after one from 0 to 4 gives 6.
        for (const auto& row : rows) end = std::max({end, row.start, row.end});
        record.status = LibraryStatus::interrupted;
        // No end was saved, so it is the start plus the length of the rows, and the time the
        // program was not running is not counted.
        record.endedAt = record.startedAt + seconds(end);
        record.durationSec = end;
        record.rowCount = static_cast<std::int64_t>(rows.size());
        record.both = Paragraphs::hasBothSources(rows);
        metas_[record.id] = record;
        writeMeta(record);
        writeNote(record.id);
        // Taken from the map after writeNote, so the result carries the new note reference.
        repaired.push_back(metas_.at(record.id));
    }
    // Covers records for which writeNote wrote nothing and so did not save the index.
    if (!repaired.empty()) writeIndex();
    return repaired;
}

} // namespace murmelo

/*
 * Decides what a file's fingerprint means for the library, and which phase a queued file shows.
 * find() stops at the first file record with that fingerprint, so the order of the records
 * matters. The queue rules are pure functions of flags the caller supplies.
 */
#include "MurmeloCore/Files/FileMatch.h"

#include <cmath>

namespace murmelo {

FileMatch FileMatch::find(const std::string& fingerprint, const std::vector<LibraryMeta>& records,
                          const std::set<std::string>& active) {
    for (const auto& record : records) {
        if (record.kind != LibraryMeta::Kind::file || !record.file || record.file->fingerprint != fingerprint) continue;
        // Checked before the status, so a record still at work is neither resumed nor reported as
        // finished.
        if (active.count(record.id)) return {Active{record.id}};
        if (record.status == LibraryStatus::done) return {Finished{record.id, record.startedAt, FilePhase::done}};
        if (record.status == LibraryStatus::noSpeech)
            return {Finished{record.id, record.startedAt, FilePhase::noSpeech}};
        // NaN fails the comparison and so starts from 0 as well.
        double from = (record.progressSec && *record.progressSec >= 0) ? *record.progressSec : 0;
        // Any other status, failed included, continues the same record from its saved progress.
        return {Resume{record.id, from}};
    }
    return {New{}};
}

namespace FileQueuePolicy {

bool liveBusy(std::string_view state, bool engineFinishing) { return state != "idle" || engineFinishing; }

FilePhase waitingPhase(int position, bool liveBusy, bool modelReady) {
    // Only the front of the queue can wait for the live session or the model; a busy live session
    // is named first.
    if (position != 0) return FilePhase::queued;
    if (liveBusy) return FilePhase::waitingLive;
    if (modelReady) return FilePhase::transcribing;
    return FilePhase::waitingModel;
}

// The same condition under which waitingPhase() gives transcribing at position 0.
bool mayRun(bool liveBusy, bool modelReady) { return !liveBusy && modelReady; }

FilePhase endPhase(bool hasRows) { return hasRows ? FilePhase::done : FilePhase::noSpeech; }

} // namespace FileQueuePolicy

} // namespace murmelo

#pragma once
// Which earlier record a dropped file belongs to (`FileMatch`), and the file queue's small rules
// on waiting and ending (`FileQueuePolicy`). No clock, disk or thread.
#include "MurmeloCore/Files/FileJob.h"
#include "MurmeloCore/Library/LibraryMeta.h"

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

struct FileMatch {
    struct Active {
        std::string id;
        friend bool operator==(const Active&, const Active&) = default;
    };
    struct Resume {
        std::string id;
        double fromSec = 0;
        friend bool operator==(const Resume&, const Resume&) = default;
    };
    struct Finished {
        std::string id;
        std::chrono::system_clock::time_point startedAt{};
        FilePhase phase = FilePhase::done;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    struct New {
        friend bool operator==(const New&, const New&) = default;
    };

    std::variant<Active, Resume, Finished, New> value = New{};

    // `records` newest first, as the library lists them: the newest record of the file decides.
    static FileMatch find(const std::string& fingerprint, const std::vector<LibraryMeta>& records,
                          const std::set<std::string>& active);

    friend bool operator==(const FileMatch&, const FileMatch&) = default;
};

namespace FileQueuePolicy {

// `state` is the live session's raw state ("idle", "starting", "live", "stopping").
bool liveBusy(std::string_view state, bool engineFinishing);
FilePhase waitingPhase(int position, bool liveBusy, bool modelReady);
bool mayRun(bool liveBusy, bool modelReady);
FilePhase endPhase(bool hasRows);

} // namespace FileQueuePolicy

} // namespace murmelo

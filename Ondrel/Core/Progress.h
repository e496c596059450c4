#pragma once
// A hierarchical progress count: total and completed units, children that stand for a number of
// their parent's units (pending until the child finishes, then counted in full), and a finished
// flag. Shared between the threads of concurrent transcriptions; every call takes the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ondrel {

class Progress {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t count);
    // Own completed units plus the pending units of every finished child.
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t count);
    // The child's progress counts for `pendingUnitCount` of this one's units.
    void addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount);
    // Completed over total, children's partial progress included; 0 without a total.
    double fractionCompleted() const;
    // A total above 0 that is completed.
    bool isFinished() const;

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        int64_t pendingUnitCount;
    };
    mutable std::mutex mutex_;
    int64_t total_ = 0;
    int64_t completed_ = 0;
    std::vector<Child> children_;
};

} // namespace ondrel

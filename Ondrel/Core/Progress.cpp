/*
 * Combines a node's own unit counts with those of its children, each node guarded by its own
 * mutex. The reading methods copy what they need under the lock and ask the children after
 * releasing it. isFinished and completedUnitCount call each other down the tree, so a node must
 * never be its own descendant.
 */
#include "Ondrel/Core/Progress.h"

#include <algorithm>

namespace ondrel {

int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(int64_t count) {
    std::lock_guard lock(mutex_);
    total_ = count;
}

int64_t Progress::completedUnitCount() const {
    std::vector<Child> children;
    int64_t completed = 0;
    {
        std::lock_guard lock(mutex_);
        children = children_;
        completed = completed_;
    }
    // Children are asked outside this lock: a child never reaches back to its parent.
    for (const auto& child : children) {
        if (child.progress->isFinished()) completed += child.pendingUnitCount;
    }
    return completed;
}

void Progress::setCompletedUnitCount(int64_t count) {
    std::lock_guard lock(mutex_);
    completed_ = count;
}

void Progress::addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount) {
    // Null children are dropped here, which lets the reading loops dereference without a check.
    if (!child) return;
    std::lock_guard lock(mutex_);
    children_.push_back({std::move(child), pendingUnitCount});
}

double Progress::fractionCompleted() const {
    std::vector<Child> children;
    int64_t total = 0;
    double completed = 0;
    {
        std::lock_guard lock(mutex_);
        children = children_;
        total = total_;
        completed = double(completed_);
    }
    if (total <= 0) return 0;
    for (const auto& child : children) {
        // With a total of 10, 2 own units and a half-done child worth 4, this gives (2 + 2) / 10 =
        // 0.4, while completedUnitCount still reports 2.
        completed += double(child.pendingUnitCount) * std::min(1.0, child.progress->fractionCompleted());
    }
    return std::min(1.0, completed / double(total));
}

bool Progress::isFinished() const {
    const auto total = totalUnitCount();
    return total > 0 && completedUnitCount() >= total;
}

} // namespace ondrel

/*
 * Keeps two views of the indexer's work: the log of requests and the items that result from them.
 * Each write is logged before failWith is checked, so a failed request shows as an attempt but
 * leaves the items unchanged. The accessors return copies taken under the mutex, so a test can
 * inspect them while the indexer goes on.
 */
#pragma once
// A search index in memory that records every request (the batches as they came) and can be made
// to fail or to report itself unavailable. Thread-safe: the indexer calls it from its queue.
#include "Platform/Search/SearchIndex.h"

#include <map>
#include <mutex>

namespace testsupport {

class FakeSearchIndex : public platform::search::SearchIndex {
public:
    using Item = platform::search::SearchableItem;

    // Set this and failWith while the indexer is idle, as the test's own writes to them take no
    // lock.
    bool isAvailable = true;
    std::optional<std::string> failWith;

    bool available() const override { return isAvailable; }

    Error indexItems(const std::vector<Item>& items) override {
        std::lock_guard lock(mutex_);
        batches_.push_back(items);
        if (failWith) return failWith;
        // The last item with an id wins: two items "a" in one batch leave one entry here but both
        // in batches_.
        for (const auto& i : items) items_[i.id] = i;
        return std::nullopt;
    }
    Error deleteItems(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex_);
        deletions_.push_back(ids);
        if (failWith) return failWith;
        for (const auto& id : ids) items_.erase(id);
        return std::nullopt;
    }
    Error deleteAll() override {
        std::lock_guard lock(mutex_);
        ++deleteAlls_;
        if (failWith) return failWith;
        // Clears just the items; the logged batches and deletions remain.
        items_.clear();
        return std::nullopt;
    }
    // Finds nothing whatever is indexed; look at item() or items() instead.
    std::vector<platform::search::SearchResult> query(std::string_view, std::size_t) const override { return {}; }
    std::optional<Item> item(std::string_view id) const override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::string(id));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<std::vector<Item>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<std::vector<std::string>> deletions() const {
        std::lock_guard lock(mutex_);
        return deletions_;
    }
    int deleteAlls() const {
        std::lock_guard lock(mutex_);
        return deleteAlls_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
    std::vector<std::vector<Item>> batches_;
    std::vector<std::vector<std::string>> deletions_;
    int deleteAlls_ = 0;
};

} // namespace testsupport

/*
 * Puts file records into the library store by turning each call into a task on the store's own
 * queue, so the store is not touched from the caller's thread. Starting a record, adding rows,
 * saving progress and ending a record are posted and return at once. Continuing a record, listing,
 * and ending records at quit wait for their result. A caller may therefore see a call return
 * before its write has happened, and waiting on the queue is how the program makes sure of it.
 */
#pragma once
// The file queue's library over the library store itself, for the developer command: what the
// library facade does for file records, without Spotlight or the page's library events.
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Library/LibraryStore.h"

namespace murmelo {

class StoreLibrary final : public FileQueueLibrary {
public:
    explicit StoreLibrary(std::shared_ptr<LibraryStore> store) : store_(std::move(store)) {}

    std::string beginFile(const FileRef& file, const std::string& title, const std::vector<std::string>& languages) override {
        const Date now = std::chrono::system_clock::now();
        LibraryMeta meta;
        meta.id = LibraryMeta::makeID(now, TimeZone::current(), LibraryMeta::secureRandom());
        meta.kind = LibraryMeta::Kind::file;
        meta.title = title;
        meta.titleSource = TitleSource::autoTitle;
        meta.file = file;
        meta.engine = "whisper";
        meta.languages = languages;
        meta.startedAt = now;
        meta.durationSec = file.durationSec;
        meta.status = LibraryStatus::queued;
        meta.progressSec = 0;
        // The id is made before this, so the caller has it without waiting for the store. The task
        // holds its own share of the store and a copy of the record, so it does not depend on this
        // object still existing.
        store_->queue().async([store = store_, meta] { store->begin(meta, true); });
        return meta.id;
    }
    int64_t continueFile(const std::string& id) override {
        // Capturing by reference is fine because the caller waits here. An id the store has no
        // record of gives 0 rows.
        return store_->queue().syncResult([&]() -> int64_t {
            store_->continueFile(id);
            const auto meta = store_->meta(id);
            return meta ? meta->rowCount : 0;
        });
    }
    void add(const Row& row, const std::string& id) override {
        StoredRow stored{row.id, std::string(rawValue(row.source)), row.start, row.end, row.text, row.lang, std::nullopt};
        store_->queue().async([store = store_, stored, id] { store->append(stored, id); });
    }
    void setProgress(const std::string& id, double sec) override {
        store_->queue().async([store = store_, id, sec] { store->setProgress(id, sec, false); });
    }
    void endFile(const std::string& id, LibraryStatus status) override {
        store_->queue().async([store = store_, id, status] { store->endFile(id, status); });
    }
    // Waits, since a posted task could be lost when the process ends. Progress is saved before the
    // record is ended as partial, so a later run has a second to continue from.
    void endFilesNow(const std::vector<std::pair<std::string, double>>& progress) override {
        store_->queue().sync([&] {
            for (const auto& [id, sec] : progress) {
                store_->setProgress(id, sec, true);
                store_->endFile(id, LibraryStatus::partial);
            }
        });
    }
    Page list(int64_t offset, int64_t limit) override {
        return store_->queue().syncResult([&] {
            const auto page = store_->list(std::nullopt, offset, limit);
            return Page{page.entries, page.total};
        });
    }

private:
    std::shared_ptr<LibraryStore> store_;
};

} // namespace murmelo

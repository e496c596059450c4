/*
 * Adapts the file queue's library interface to Transcripts. Most calls are passed straight on,
 * while continueFile() and list() turn an answer delivered by callback into a return value by
 * waiting on a future. Their promises live on the caller's stack and are captured by reference,
 * which works because neither function returns before the answer is in.
 */
#include "Murmelo/Files/TranscriptsFileLibrary.h"

#include "Murmelo/Library/Transcripts.h"

#include <future>

namespace murmelo {

TranscriptsFileLibrary::TranscriptsFileLibrary(std::shared_ptr<library::Transcripts> transcripts)
    : transcripts_(std::move(transcripts)) {}

std::string TranscriptsFileLibrary::beginFile(const FileRef& file, const std::string& title,
                                              const std::vector<std::string>& languages) {
    return transcripts_->beginFile(file, title, languages);
}

int64_t TranscriptsFileLibrary::continueFile(const std::string& id) {
    transcripts_->continueFile(id);
    // Enqueued after the reopening, so it reads the rows the record keeps.
    std::promise<int64_t> kept;
    auto answer = kept.get_future();
    transcripts_->onStore<int64_t>(
        [id](LibraryStore& store) -> int64_t {
            auto meta = store.meta(id);
            // A record without metadata counts as having no rows, so the caller gets 0 and not an
            // error.
            return meta ? meta->rowCount : 0;
        },
        [&kept](int64_t count) { kept.set_value(count); });
    // Blocks until the second callback has set the count.
    return answer.get();
}

void TranscriptsFileLibrary::add(const Row& row, const std::string& id) { transcripts_->add(row, id); }

void TranscriptsFileLibrary::setProgress(const std::string& id, double sec) { transcripts_->setProgress(id, sec); }

void TranscriptsFileLibrary::endFile(const std::string& id, LibraryStatus status) { transcripts_->endFile(id, status); }

void TranscriptsFileLibrary::endFilesNow(const std::vector<std::pair<std::string, double>>& progress) {
    transcripts_->endFilesNow(progress);
}

FileQueueLibrary::Page TranscriptsFileLibrary::list(int64_t offset, int64_t limit) {
    std::promise<library::Transcripts::Page> page;
    auto answer = page.get_future();
    transcripts_->list(std::nullopt, offset, limit, [&page](library::Transcripts::Page p) { page.set_value(std::move(p)); });
    auto p = answer.get();
    // Only the entries and the total are carried over into the queue's own page type.
    return Page{std::move(p.entries), p.total};
}

} // namespace murmelo

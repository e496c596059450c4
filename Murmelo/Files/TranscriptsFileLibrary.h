#pragma once
// The file queue's library over the library facade: file records, their rows and progress go
// through Transcripts (and so reach the page's library events and the desktop search).
//
// Thread contract: as FileQueueLibrary says. continueFile and list wait for the library's queue, so
// neither may be called there.
#include "Murmelo/Files/FileQueue.h"

#include <memory>

namespace murmelo::library {
class Transcripts;
}

namespace murmelo {

class TranscriptsFileLibrary final : public FileQueueLibrary {
public:
    explicit TranscriptsFileLibrary(std::shared_ptr<library::Transcripts> transcripts);

    std::string beginFile(const FileRef& file, const std::string& title, const std::vector<std::string>& languages) override;
    int64_t continueFile(const std::string& id) override;
    void add(const Row& row, const std::string& id) override;
    void setProgress(const std::string& id, double sec) override;
    void endFile(const std::string& id, LibraryStatus status) override;
    void endFilesNow(const std::vector<std::pair<std::string, double>>& progress) override;
    Page list(int64_t offset, int64_t limit) override;

private:
    std::shared_ptr<library::Transcripts> transcripts_;
};

} // namespace murmelo

#pragma once
// Decodes one file window on this machine with the one speech pipeline that live transcription also
// uses: loads the model when needed (never under the lock), waits its turn on the decode lock, picks
// the window's language among the user's, transcribes with fixed options (timestamps on, no word
// timings, no chunking) and answers the segments in the pipeline's order with window-relative times.
//
// Thread contract: decode() blocks its caller (the transcriber's worker) while the model loads and
// while other decodes hold the lock; it holds the lock from the language pick to the end of the
// transcribe call and releases it on every path, a throw included.
#include "Murmelo/Files/FileDecoder.h"

#include <functional>
#include <memory>

namespace ondrel {
class Ondrel;
struct DecodingOptions;
} // namespace ondrel

namespace murmelo {

class AsyncLock;

class LocalFileDecoder final : public FileDecoder {
public:
    using Pipeline = std::shared_ptr<ondrel::Ondrel>;

    struct Options {
        // The loaded pipeline, or throws the model's error; absent: WhisperModel::shared().load().
        std::function<Pipeline()> load;
        // Absent: WhisperModel::shared().decodes.
        AsyncLock* decodes = nullptr;
    };

    LocalFileDecoder();
    explicit LocalFileDecoder(Options options);

    Result decode(std::span<const float> samples, const std::vector<std::string>& languages) override;

    // The decode on a loaded pipeline, under the lock.
    static Result transcribe(ondrel::Ondrel& pipe, AsyncLock& decodes, std::span<const float> samples,
                             const std::vector<std::string>& languages);
    static ondrel::DecodingOptions options(const std::string& language);

private:
    std::function<Pipeline()> load_;
    AsyncLock& decodes_;
};

} // namespace murmelo

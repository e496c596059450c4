#pragma once
// The live session's view of the library facade, in plain values, and the adapter that makes the
// facade the session's `murmelo::Transcripts` (Murmelo/Live/SessionServices.h), kept in its own file
// so that the library's other files need none of the session's headers.
#include "MurmeloCore/Shared/Row.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace murmelo {
class Transcripts;
}

namespace murmelo::library {

class LiveRecords {
public:
    virtual ~LiveRecords() = default;
    virtual std::string beginLive(const std::string& appId, const std::string& appName, const std::string& engine,
                                  const std::vector<std::string>& languages, bool mic,
                                  std::chrono::system_clock::time_point startedAt) = 0;
    virtual void add(const Row& row, const std::string& id) = 0;
    virtual void end(const std::string& id) = 0;
    virtual void close(const std::string& id) = 0;
};

// The session's library interface over the facade (held strongly).
std::shared_ptr<murmelo::Transcripts> sessionTranscripts(std::shared_ptr<LiveRecords> records);

} // namespace murmelo::library

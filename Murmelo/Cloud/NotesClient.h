#pragma once
// The HTTP side of call notes: the backend's notes function ("/functions/v1/summarize"), one
// request per attempt with its event stream read line by line, every status and transport failure
// mapped to an outcome, and the run of at most two attempts with one token renewal
// (MurmeloCore/Cloud/NotesWire holds the rules). Nothing is thrown and nothing logged.
//
// Thread contract: blocking, on the caller's thread (the notes command's task); a stop request ends
// the request in flight and the pause, and the run answers "cancelled".
#include "MurmeloCore/Cloud/NotesWire.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace murmelo {

class Backend;

struct NotesClient {
    struct Server {
        std::string endpoint;
        std::string apiKey;
        std::string deviceId;
        std::string clientInfo;
    };
    // The notes service of this backend; nothing when it is not configured.
    static std::optional<Server> ours(const Backend& backend);

    static NotesWire::Outcome send(const nlohmann::json& body, const std::string& token, const Server& server,
                                   std::stop_token stop = {});
    static NotesWire::TokenAnswer token(Backend& backend, bool fresh, std::stop_token stop = {});
    // pause: none means 2 s, cut short by a stop request.
    static NotesWire::Result run(const NotesWire::Request& request, const std::string& videoKey, Backend& backend,
                                 std::stop_token stop = {}, std::function<void()> pause = {});
};

} // namespace murmelo

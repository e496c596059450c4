#pragma once
// Keeps the desktop from going idle while a file is transcribed: logind's Inhibit("idle", ...,
// "block") on the system bus, held as long as its file descriptor is open. Without a system bus or
// logind the request fails, is logged once per request ("file: no idle inhibition (...)") and the
// file is transcribed all the same.
//
// Thread contract: inhibit() blocks its caller briefly on the bus call; any thread. A token closes
// its descriptor when dropped.
#include "Murmelo/Files/FileQueue.h"

#include <functional>
#include <string_view>

namespace murmelo {

class LogindInhibitor final : public IdleInhibitor {
public:
    using Log = std::function<void(std::string_view)>;
    explicit LogindInhibitor(Log log = {});
    std::unique_ptr<Token> inhibit(const std::string& why) override;

private:
    Log log_;
};

} // namespace murmelo

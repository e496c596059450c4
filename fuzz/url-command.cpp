// murmelo: links on arbitrary bytes: every link ends as a command or an error, and what reaches an
// error or a command stays within the grammar's promises (checked here, aborting when broken).
#include "MurmeloCore/Automation/URLCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using murmelo::URLCommand;
using murmelo::URLCommandError;

namespace {

// Calling abort() directly keeps the check in builds that define NDEBUG, where assert() would
// disappear.
void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const auto result = URLCommand::parse(link);
    if (const auto* error = std::get_if<URLCommandError>(&result)) {
        check(!error->logLabel().empty());
        switch (error->kind) {
        case URLCommandError::Kind::badValue:
            // The detail names the parameter at fault and is one of four fixed words, so the
            // refused value itself never gets into it.
            check(error->detail == "app" || error->detail == "mic" || error->detail == "copy" || error->detail == "stamps");
            break;
        case URLCommandError::Kind::unknownCommand:
            // This detail may hold text from the link, so length and alphabet are both bounded; an
            // empty detail passes both tests.
            check(error->detail.size() <= 32 &&
                  error->detail.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos);
            break;
        // Together with the size check after the switch this covers both directions: tooLong
        // implies an oversized link, and a command implies one within the limit.
        case URLCommandError::Kind::tooLong: check(size > URLCommand::maxLength); break;
        default: check(error->detail.empty()); break;
        }
        return 0;
    }
    check(size <= URLCommand::maxLength);
    const auto& command = std::get<URLCommand>(result);
    check(!command.key().empty() && !command.logLabel().empty() && !command.name().empty());
    if (const auto* start = command.as<URLCommand::Start>(); start && start->app) {
        const std::string& app = *start->app;
        // The empty test has to come first, because front() and back() are undefined on an empty
        // string.
        check(!app.empty() && app.size() <= URLCommand::maxAppLength && app.front() != ' ' && app.back() != ' ');
        check(app.find_first_not_of(URLCommand::appCharacters) == std::string::npos);
    }
    return 0;
}

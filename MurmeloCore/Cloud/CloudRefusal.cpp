/*
 * Remembers for ten minutes that the cloud refused, and decides from such a code where a live
 * start goes. note asks heard whether a code is worth keeping and stores it in one of two slots;
 * the active queries compare those slots with the clock. Expired entries are not erased, only
 * ignored until a later refusal overwrites them.
 */
#include "MurmeloCore/Cloud/CloudRefusal.h"

#include <ctime>

namespace murmelo {

std::optional<CloudRefusal> CloudRefusal::heard(std::optional<ErrorCode> code, Date at) {
    if (code == ErrorCode::capacity || code == ErrorCode::cloudUnavailable) {
        return CloudRefusal{*code, at + std::chrono::duration_cast<Date::duration>(shortSec)};
    }
    return std::nullopt;
}

CloudRefusals::CloudRefusals(Clock now, Log log)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })), log_(std::move(log)) {}

void CloudRefusals::note(std::optional<ErrorCode> code, bool filesOnly) {
    auto t = now_();
    auto refusal = CloudRefusal::heard(code, t);
    if (!refusal) return;
    {
        std::lock_guard lock(lock_);
        auto& slot = filesOnly ? lastFiles_ : last_;
        // The refusal that lasts longer wins; on equal expiry the stored one stays.
        if (slot && slot->holds(t) && !(slot->until < refusal->until)) return;
        slot = refusal;
    }
    if (log_) {
        std::string line = "cloud: ";
        line += rawValue(refusal->code);
        line += " remembered until ";
        line += logDate(refusal->until);
        if (filesOnly) line += " (files only)";
        log_(line);
    }
}

std::optional<ErrorCode> CloudRefusals::activeForFiles() const {
    std::lock_guard lock(lock_);
    auto t = now_();
    const CloudRefusal* best = nullptr;
    if (last_ && last_->holds(t)) best = &*last_;
    // The strict comparison leaves the shared slot in place when both expire together.
    if (lastFiles_ && lastFiles_->holds(t) && (!best || best->until < lastFiles_->until)) best = &*lastFiles_;
    if (!best) return std::nullopt;
    return best->code;
}

std::optional<ErrorCode> CloudRefusals::activeForLive() const {
    std::lock_guard lock(lock_);
    if (last_ && last_->holds(now_())) return last_->code;
    return std::nullopt;
}

std::string CloudRefusals::logDate(CloudRefusal::Date date) {
    // Floored first, so the text never shows a second that has not yet been reached.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

CloudStart CloudStart::plan(bool online, bool modelHere, std::optional<ErrorCode> refused) {
    if (!online) return modelHere ? here("offline") : offline();
    // Without a local model a remembered refusal is ignored and the cloud is tried anyway, as
    // there is nothing to fall back on.
    if (!refused || !modelHere) return cloud();
    return here(std::string(rawValue(*refused)));
}

} // namespace murmelo

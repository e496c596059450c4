#include "MurmeloCore/Automation/AutomationAsk.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Uuid.h"

namespace murmelo {

AutomationAsk::AutomationAsk(std::string id_, Kind kind_, std::optional<CommandSender> sender_, bool allowAlways_,
                             URLCommand command_, std::optional<std::string> appId_,
                             std::optional<std::string> appName_, std::optional<bool> mic_,
                             std::optional<std::string> waitQuery_, std::optional<std::string> senderId_,
                             double openedAt_)
    : id(std::move(id_)),
      kind(kind_),
      sender(std::move(sender_)),
      allowAlways(sender && allowAlways_),
      command(std::move(command_)),
      appId(std::move(appId_)),
      appName(std::move(appName_)),
      mic(mic_),
      waitQuery(kind == Kind::copy ? std::nullopt : std::move(waitQuery_)),
      senderId(sender ? std::move(senderId_) : std::nullopt),
      openedAt(openedAt_) {
    waits = kind == Kind::start && waitQuery.has_value();
}

bool AutomationAsk::stamps() const {
    const auto* copy = command.as<URLCommand::Copy>();
    return copy && copy->format == CopyFormat::stamps;
}

platform::foundation::Json AutomationAsk::json() const {
    platform::foundation::Json out = {
        {"id", id},
        {"kind", rawValue(kind)},
        {"sender", sender ? platform::foundation::Json(sender->name) : platform::foundation::Json(nullptr)},
        {"allowAlways", allowAlways},
    };
    if (senderId) out["senderId"] = *senderId;
    if (kind == Kind::copy) {
        out["stamps"] = stamps();
    } else {
        if (appId) out["appId"] = *appId;
        if (appName) out["appName"] = *appName;
        if (mic) out["mic"] = *mic;
        if (waits) out["waits"] = true;
    }
    return out;
}

std::string AutomationAsk::makeID() {
    return platform::foundation::lowercased(platform::foundation::UUID::random().string());
}

bool AskBook::mayOpen(const AutomationAsk& ask) const {
    if (!current) return true;
    const bool sameSender = current->sender && ask.sender ? current->sender->bundleId == ask.sender->bundleId
                                                          : !current->sender && !ask.sender;
    return sameSender || ask.openedAt - current->openedAt >= hold;
}

std::optional<AutomationAsk> AskBook::open(AutomationAsk ask) {
    std::optional<AutomationAsk> replaced = std::move(current);
    current = std::move(ask);
    return replaced;
}

std::optional<AutomationAsk> AskBook::take(const std::string& id, double now) {
    if (!current || current->id != id) return std::nullopt;
    std::optional<AutomationAsk> card = std::move(current);
    current.reset();
    if (now - card->openedAt < lifetime) return card;
    return std::nullopt;
}

bool AskBook::expire(double now) {
    if (!current || now - current->openedAt < lifetime) return false;
    current.reset();
    return true;
}

bool AskBook::clear() {
    const bool had = current.has_value();
    current.reset();
    return had;
}

} // namespace murmelo

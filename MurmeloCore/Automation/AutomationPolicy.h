#pragma once
// Who may do what without asking: the classification of a link's sender, and the decision, for one
// command from one source, to run it now or to ask the user first on a card.
// Only start and copy can need consent; stop, show and toggle always run, and so does every intent.
#include "MurmeloCore/Automation/CommandSender.h"
#include "MurmeloCore/Automation/TrustStore.h"
#include "MurmeloCore/Automation/URLCommand.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace murmelo {

struct AutomationPolicy {
    struct Decision {
        enum class Kind { ask, run };
        Kind kind = Kind::run;
        bool allowAlways = false; // ask only: the card may offer to trust the sender for good

        static Decision ask(bool allowAlways) { return {Kind::ask, allowAlways}; }
        static Decision run() { return {Kind::run, false}; }
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    using Handlers = std::set<std::string>;

    // Lower case. Browsers' Linux identifiers count through AppIdentifiers (isBrowser).
    static const std::array<std::string_view, 26> browsers;
    // System processes that pass links on and are never senders.
    static const std::array<std::string_view, 9> relays;
    static const std::array<std::pair<std::string_view, std::string_view>, 2> friendlyNames;
    static const std::array<std::string_view, 2> webPrefixes;
    static constexpr std::string_view appleSigner = "apple";

    // The sender of a link from what the link host learned of the sending process; nothing for an
    // unknown or invalid identifier, a relay, or the program itself.
    static std::optional<CommandSender> sender(const std::optional<std::string>& bundleId,
                                               const std::optional<std::string>& name, const Handlers& httpsHandlers,
                                               const std::optional<std::string>& ownBundleId,
                                               const std::optional<std::string>& signer);
    // A listed browser, a web prefix, an https handler, or a sub-process of one ("<browser id>.…");
    // a Linux identifier of a listed browser too.
    static bool isBrowser(std::string_view bundleId, const Handlers& httpsHandlers);
    static bool isRelay(std::string_view bundleId);

    static Decision decide(const URLCommand& command, const CommandSource& source, const TrustStore& trusted);
    // May start and copy without asking: signed, no browser or relay, trusted with that signer.
    static bool isAllowed(const std::optional<CommandSender>& sender, const TrustStore& trusted);
    // May be offered "always": signed, no browser or relay.
    static bool mayAllowAlways(const std::optional<CommandSender>& sender);
    // The copy that a stop asks for, as a copy command.
    static std::optional<URLCommand> copyPart(const URLCommand& command);
};

} // namespace murmelo

/*
 * Normalises a sender's fields at construction, so that TrustStore can compare identifiers and
 * signers by plain equality.
 */
#include "MurmeloCore/Automation/CommandSender.h"

#include "MurmeloCore/Automation/TrustStore.h"

#include "Platform/Foundation/Text.h"

namespace murmelo {

namespace fnd = platform::foundation;

// In the initialisers, name means the parameter, not the member.
CommandSender::CommandSender(std::string_view id, const std::optional<std::string>& name, bool browser,
                             const std::optional<std::string>& givenSigner)
    : bundleId(fnd::lowercased(id)),
      name(TrustStore::cleanName(name).value_or(std::string(id))),
      isBrowser(browser),
      signer(TrustStore::cleanSigner(givenSigner)) {}

} // namespace murmelo

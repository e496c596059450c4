#pragma once
// Who sent an automation command: the application behind a link, or a Shortcuts intent.
// On Linux no code signature is read, so a sender built by the link host has no signer: the rules
// then ask before starting or copying and never offer to trust it for good.
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct CommandSender {
    std::string bundleId;              // lower case
    std::string name;                  // cleaned display name, else the identifier as given
    bool isBrowser = false;            // a web browser or one of its own processes
    std::optional<std::string> signer; // "apple" or a team identifier; absent when unsigned or unknown

    CommandSender() = default;
    // Lower-cases the identifier, cleans the name (TrustStore::cleanName) and keeps the signer only
    // when it passes TrustStore::cleanSigner.
    CommandSender(std::string_view bundleId, const std::optional<std::string>& name, bool isBrowser,
                  const std::optional<std::string>& signer);

    friend bool operator==(const CommandSender&, const CommandSender&) = default;
};

struct CommandSource {
    enum class Kind { url, intent };
    Kind kind = Kind::url;
    std::optional<CommandSender> sender; // links only; absent when the sending process is unknown

    static CommandSource url(std::optional<CommandSender> sender) { return {Kind::url, std::move(sender)}; }
    static CommandSource intent() { return {Kind::intent, std::nullopt}; }
    bool isIntent() const { return kind == Kind::intent; }

    friend bool operator==(const CommandSource&, const CommandSource&) = default;
};

} // namespace murmelo

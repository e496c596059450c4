#pragma once
// The applications the user trusts to start and copy without asking, by lower-case bundle
// identifier, each with its display name and the signer it had when trusted. Stored in the user
// defaults under "automationTrusted" as {"<bundle id>": {"name": "...", "signer": "..."}}; loading
// skips what it cannot use, one entry at a time, and never fails.
#include "MurmeloCore/Automation/CommandSender.h"

#include "Platform/Foundation/Json.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct TrustStore {
    struct Entry {
        std::string name;   // cleaned, 1 to 64 characters
        std::string signer; // 1 to 64 ASCII letters and digits
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr std::string_view defaultsKey = "automationTrusted";
    static constexpr std::size_t maxApps = 50;
    static constexpr std::size_t maxNameLength = 64;   // characters
    static constexpr std::size_t maxSignerLength = 64; // UTF-8 bytes
    static constexpr std::size_t maxBundleIdLength = 255; // UTF-8 bytes

    std::map<std::string, Entry> apps;

    TrustStore() = default;
    // From whatever the user defaults hold under the key (any value, or none).
    explicit TrustStore(const std::optional<platform::foundation::Json>& defaultsValue);
    platform::foundation::Json defaultsValue() const;

    bool isEmpty() const { return apps.empty(); }
    bool contains(std::string_view bundleId) const;
    // The sender has a signer and its stored entry carries exactly that signer.
    bool allows(const CommandSender& sender) const;
    // Stores the sender; false, changing nothing, for an unsigned sender, a browser, a relay, or a
    // new sender when the store is full.
    bool allow(const CommandSender& sender);
    void forgetAll() { apps.clear(); }
    // Display labels, sorted ignoring case: the bare name, or "name (bundle id)" when entries of that
    // name (ignoring case) carry two or more different signers.
    std::vector<std::string> names() const;
    // The sender takes a trusted application's name (ignoring case) without its signer.
    bool isLookalike(const CommandSender& sender) const;

    // Field rules, shared with CommandSender.
    // Cc and Cf scalars removed, white space trimmed, at most 64 characters; absent when empty.
    static std::optional<std::string> cleanName(const std::optional<std::string>& name);
    // The signer unchanged when non-empty, at most 64 bytes and ASCII letters and digits only.
    static std::optional<std::string> cleanSigner(const std::optional<std::string>& signer);
    // Non-empty, at most 255 bytes, ASCII letters, digits, "-", "." and "_" only.
    static bool isValidBundleId(std::string_view bundleId);

    friend bool operator==(const TrustStore&, const TrustStore&) = default;
};

} // namespace murmelo

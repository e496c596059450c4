#pragma once
// What a person types or says for an application ("zoom", "teams", the start of its name, or an
// identifier) turned into the identifier of a running application, or into a target to wait for.
// Each row's identifiers are the macOS bundle identifiers followed by the Linux identifiers of the
// same application (AppIdentifiers). All matching ignores case; white space is spaces and tabs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

struct AppAliases {
    struct Alias {
        std::string name;             // display name
        std::vector<std::string> ids; // in order of preference
        bool call = false;            // a call or meeting application
        friend bool operator==(const Alias&, const Alias&) = default;
    };
    struct Row {
        std::string alias;
        Alias entry;
    };
    struct WaitTarget {
        std::vector<std::string> ids;
        std::string name;
        friend bool operator==(const WaitTarget&, const WaitTarget&) = default;
    };
    // An application as the caller lists it: identifier and display name.
    struct App {
        std::string id;
        std::string name;
    };

    static constexpr std::string_view system = "system";

    // The 19 spoken names in order.
    static const std::vector<Row>& table();
    // The call applications' entries in table order.
    static std::vector<Alias> callApps();

    static const Alias* alias(std::string_view spoken);
    static const Alias* aliasForId(std::string_view id);

    // The identifier to transcribe for a query: "system" for "system" or "all", else a listed
    // application by identifier, by spoken name (never falling through), or by name prefix.
    static std::optional<std::string> resolve(std::string_view query, const std::vector<App>& apps);
    // What to wait for while the application plays no sound yet; never the whole system.
    static std::optional<WaitTarget> waitTarget(std::string_view query, const std::vector<App>& running);
    // The awaited application's identifier as the list spells it; the target's order decides.
    static std::optional<std::string> found(const WaitTarget& target, const std::vector<App>& apps);
};

} // namespace murmelo

#pragma once
// The program's secrets: generic-password items of the service "Murmelo", keyed by account. Only the
// backend's refresh token ("refreshToken") lives here. Where no Secret Service runs it stays in
// memory for this launch (never a plain file, never the log).
#include <optional>
#include <string>

namespace platform::keychain {
class SecretStore;
}

namespace murmelo {

struct Keychain {
    static constexpr const char* service = "Murmelo";
    // The process-wide store (the desktop's Secret Service, else memory).
    static platform::keychain::SecretStore& store();
    static std::optional<std::string> get(const std::string& account);
    static void set(const std::string& account, const std::string& value);
};

} // namespace murmelo

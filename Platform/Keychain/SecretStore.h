#pragma once
// Generic-password items: one secret per (service, account), as UTF-8 text.
//
// Linux backend: libsecret over the desktop's Secret Service (gnome-keyring, KeePassXC, ...), items of
// the schema "app.murmelo.GenericPassword" with the attributes "service" and "account", stored in the
// default collection with the service as label. Where no Secret Service answers, the secret lives
// in this process's memory only: it is never written to a plain file and never logged, so it is
// gone at the next launch.
//
// Thread contract: any thread may call; calls are blocking (a D-Bus round trip) and serialised by
// one lock. No secret ever goes into an error text or the log.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::keychain {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored text, absent when there is none (or it is not valid UTF-8).
    virtual std::optional<std::string> get(const std::string& account) = 0;
    // Stores the text; failures are silent (the secret is kept in memory instead).
    virtual void set(const std::string& account, const std::string& value) = 0;
};

// Keeps secrets in memory only.
class MemorySecretStore : public SecretStore {
public:
    std::optional<std::string> get(const std::string& account) override;
    void set(const std::string& account, const std::string& value) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// The Secret Service for one service name, falling back to memory.
class SecretServiceStore : public SecretStore {
public:
    explicit SecretServiceStore(std::string service);
    std::optional<std::string> get(const std::string& account) override;
    void set(const std::string& account, const std::string& value) override;
    // Whether the last call reached a Secret Service (false before any call).
    bool persistent() const;

private:
    const std::string service_;
    mutable std::mutex mutex_;
    bool persistent_ = false;
    std::map<std::string, std::string> fallback_; // only what the service would not take
};

} // namespace platform::keychain

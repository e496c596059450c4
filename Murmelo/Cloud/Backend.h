#pragma once
// The one client of the optional hosted backend (a Supabase project): its address and public key from
// the bundle's Info.json, the device id, the "x-client-info" value, an anonymous sign-in kept alive
// (the refresh token in the keychain, the access token in memory) and the public configuration.
//
// Wire form, paths after the trimmed project address `url`:
//   POST /auth/v1/token?grant_type=refresh_token  {"refresh_token": <stored>}   refresh grant
//   POST /auth/v1/signup                          {"data": {}}                   anonymous sign-up
//     headers exactly "content-type": "application/json", "apikey", "x-client-info"; 20 s
//     200 {"access_token", "refresh_token", "expires_in"?} accepted; 400/401/403 refused
//   POST /rest/v1/rpc/public_config  "{}"   headers "apikey", "x-client-info", "content-type",
//     "accept": "application/json"; 8 s; 200 {"ui_theme": text} is the palette
// Every answer is read to at most maxAnswerBytes; requests go through Platform/Net (no cache, no
// cookies).
//
// Where a secret may go: the refresh token only to the keychain and into the refresh grant's body;
// the access token only to the callers of token(), who put it into an "authorization" header; the
// key only into "apikey". None of them is logged or put into an error's detail.
//
// Thread contract: any thread may call. One lock guards the cached token and the running renewal and
// is never held across a request; at most one renewal runs, on a thread of its own, and every caller
// that needs a new token waits for that one. url, key and deviceId never change after construction.
#include "MurmeloCore/Shared/SessionError.h"
#include "Platform/Foundation/Json.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace platform::defaults {
class UserDefaults;
}
namespace platform::keychain {
class SecretStore;
}

namespace murmelo {

class Backend {
public:
    static constexpr size_t maxAnswerBytes = 4u << 20;

    // The application's client: the bundle's Info.json, the standard defaults, the keychain.
    static Backend& shared();

    // A client over the given information dictionary, defaults (for "deviceId") and secret store
    // (for "refreshToken"); the tests make their own.
    Backend(const platform::foundation::Json& info, platform::defaults::UserDefaults& defaults,
            platform::keychain::SecretStore& keychain);
    // Waits for a running renewal, which it asks to stop.
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool configured() const { return !url_.empty() && !key_.empty(); }
    const std::string& url() const { return url_; }
    const std::string& key() const { return key_; }
    const std::string& deviceId() const { return deviceId_; }
    // "murmelo-mac/" and the bundle's version, or "dev".
    const std::string& clientInfo() const { return clientInfo_; }
    static std::string clientInfo(const platform::foundation::Json& info);

    // An access token for an "authorization: Bearer" header; forceRefresh asks for a new one even
    // while the cached one is valid. Throws SessionError: "cloud-unavailable" (not configured, or an
    // answer the service should not give), "network" (no answer), "failed" (the sign-up refused, or
    // an answer that cannot be read).
    std::string token(bool forceRefresh = false);

    // The palette of the public configuration; absent on every problem.
    std::optional<std::string> fetchPalette(std::stop_token stop = {}) const;

private:
    struct AuthSession {
        std::string accessToken;
        std::string refreshToken;
        double lifetime = 3600;
    };
    std::string renew(std::stop_token stop);
    AuthSession authRequest(const std::string& path, const platform::foundation::Json& body, std::stop_token stop);
    void store(const AuthSession& session);

    const std::string url_;
    const std::string key_;
    const std::string clientInfo_;
    platform::keychain::SecretStore& keychain_;
    const std::string deviceId_;

    std::mutex lock_;
    std::optional<std::string> accessToken_;
    std::chrono::system_clock::time_point expiresAt_{};
    std::shared_future<std::string> renewal_; // valid while one is running
    uint64_t renewalId_ = 0;                  // which renewal renewal_ holds
    std::thread renewalThread_;
    std::stop_source stopRenewal_;
};

} // namespace murmelo

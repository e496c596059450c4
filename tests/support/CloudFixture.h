#pragma once
// A Backend over a LoopbackBackend with defaults and a keychain in memory, signed in on first use
// with the access token "access-1" (then "access-2", ... on each forced renewal).
#include "support/MemoryDefaults.h"
#include "Murmelo/Cloud/Backend.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/SecretStore.h"
#include "support/LoopbackBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace testsupport {

class CloudFixture {
public:
    explicit CloudFixture(platform::foundation::Json extraInfo = platform::foundation::Json::object()) {
        auto answer = [this](const HttpRequest&) {
            const int n = ++signIns;
            return LoopbackBackend::authAnswer("access-" + std::to_string(n), "refresh-" + std::to_string(n), 3600);
        };
        server.answer("POST", LoopbackBackend::signupTarget, answer);
        server.answer("POST", LoopbackBackend::refreshTarget, answer);
        platform::foundation::Json info = {{"MRMSupabaseURL", server.url()},
                                           {"MRMSupabaseKey", "anon-key"},
                                           {"CFBundleShortVersionString", "1.4.2"}};
        info.update(extraInfo);
        backend = std::make_unique<murmelo::Backend>(info, defaults, keychain);
    }

    LoopbackBackend server;
    MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    std::atomic<int> signIns{0};
    std::unique_ptr<murmelo::Backend> backend;
};

} // namespace testsupport

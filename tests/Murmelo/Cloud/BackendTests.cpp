/*
 * Runs a Backend against a loopback HTTP server with scripted answers and checks the tokens, the
 * errors, the recorded requests and the refresh token left in the secret store. The fixture holds
 * the server, the defaults and the store, and every Backend from make() is given the same ones, so
 * a later one can see what an earlier one saved. A test scripts an answer, calls the backend and
 * then reads the requests. Tests that loop over cases clear the script and the requests at the
 * start of each round, so that counts and order belong to one case.
 */
#include "Murmelo/Cloud/Backend.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Keychain/SecretStore.h"
#include "support/LoopbackBackend.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

using murmelo::Backend;
using murmelo::ErrorCode;
using murmelo::SessionError;
using platform::foundation::Json;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;

namespace {

// Defaults held in memory. Each method holds the mutex for its whole body, because one Backend may
// be called from several threads, as in the test with two concurrent requests.
class MemoryDefaults : public platform::defaults::UserDefaults {
public:
    // Gives back a copy made under the lock, so no caller holds a reference into the map while
    // another thread changes it. An absent key gives nullopt.
    std::optional<Json> object(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, Json value) override {
        std::lock_guard lock(mutex_);
        values_[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) override {
        std::lock_guard lock(mutex_);
        values_.erase(std::string(key));
    }

private:
    // Mutable because the const object() has to lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, Json> values_;
};

// Leaves out the values so that a test can compare the complete list: an unexpected header fails
// the comparison just as a missing one does.
std::set<std::string> headerNames(const testsupport::HttpRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) names.insert(name);
    return names;
}

class BackendTest : public ::testing::Test {
protected:
    // An empty url selects the loopback server, with "/ " appended so that the ordinary tests also
    // depend on the trimming of the address. To test a missing address, build a Backend directly
    // instead of passing "". An empty key is passed on as it is.
    std::unique_ptr<Backend> make(std::string url = "", std::string key = "anon-key") {
        Json info = {{"MRMSupabaseURL", url.empty() ? server.url() + "/ " : url},
                     {"MRMSupabaseKey", key},
                     {"CFBundleShortVersionString", "1.4.2"}};
        return std::make_unique<Backend>(info, defaults, *keychain);
    }
    // The SessionError of a token request, or a test failure.
    SessionError tokenError(Backend& backend) {
        // Only a SessionError is caught; any other exception leaves the helper and fails the test
        // by itself.
        try {
            backend.token();
        } catch (const SessionError& error) {
            return error;
        }
        ADD_FAILURE() << "token() did not fail";
        // A code that no test here expects, so the caller's comparison fails as well.
        return SessionError(ErrorCode::micDenied);
    }

    LoopbackBackend server;
    MemoryDefaults defaults;
    // Held by pointer so that a test can swap in an empty store between cases.
    std::unique_ptr<platform::keychain::MemorySecretStore> keychain =
        std::make_unique<platform::keychain::MemorySecretStore>();
};

TEST_F(BackendTest, ConfigurationComesFromTheInformationDictionary) {
    // Both slashes and the space must be gone from url() below.
    auto backend = make(server.url() + "// ");
    EXPECT_TRUE(backend->configured());
    EXPECT_EQ(backend->url(), server.url());
    EXPECT_EQ(backend->clientInfo(), "murmelo-mac/1.4.2");
    // A version that is absent, or present but not a string, gives "dev".
    EXPECT_EQ(Backend::clientInfo(Json::object()), "murmelo-mac/dev");
    EXPECT_EQ(Backend::clientInfo(Json{{"CFBundleShortVersionString", 3}}), "murmelo-mac/dev");

    EXPECT_TRUE(make(server.url(), "   ")->configured()); // the key is not trimmed
    EXPECT_FALSE(make(server.url(), "")->configured());
    Backend missing(Json::object(), defaults, *keychain);
    EXPECT_FALSE(missing.configured());
    // Values of the wrong type must not throw; they count as not configured, like absent ones.
    Backend wrongTypes(Json{{"MRMSupabaseURL", 1}, {"MRMSupabaseKey", true}}, defaults, *keychain);
    EXPECT_FALSE(wrongTypes.configured());

    // Not configured: nothing is sent, and the cloud says why.
    for (Backend* b : {&missing, &wrongTypes}) {
        auto error = tokenError(*b);
        EXPECT_EQ(error.code, ErrorCode::cloudUnavailable);
        EXPECT_EQ(error.detail, "not configured");
        // The palette has no error to report: where token() throws, fetchPalette() returns an
        // empty optional.
        EXPECT_FALSE(b->fetchPalette());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackendTest, DeviceIdIsMadeOnceAndKept) {
    auto first = make();
    auto id = first->deviceId();
    EXPECT_EQ(id.size(), 36u);
    // An ASSERT, because the next line dereferences the parsed result.
    ASSERT_TRUE(platform::foundation::UUID::parse(id));
    EXPECT_EQ(platform::foundation::UUID::parse(id)->string(), id); // canonical upper case
    EXPECT_EQ(defaults.string("deviceId"), id);
    // A second Backend over the same defaults reads the stored id. Once the key is removed, the
    // next one has to make another.
    EXPECT_EQ(make()->deviceId(), id);
    defaults.remove("deviceId");
    EXPECT_NE(make()->deviceId(), id);
}

TEST_F(BackendTest, TwoConcurrentRequestsShareOneSignUp) {
    auto answer = LoopbackBackend::authAnswer("access-1", "refresh-1");
    answer.delay = std::chrono::milliseconds(400); // both callers are waiting while it runs
    server.on("POST", LoopbackBackend::signupTarget, answer);
    auto backend = make();
    // The explicit async policy matters: a deferred call would run only at b.get(), after the
    // first had finished, and would find the token cached, so a single request would prove nothing
    // about sharing.
    auto a = std::async(std::launch::async, [&] { return backend->token(); });
    auto b = std::async(std::launch::async, [&] { return backend->token(); });
    EXPECT_EQ(a.get(), "access-1");
    EXPECT_EQ(b.get(), "access-1");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(keychain->get("refreshToken"), "refresh-1");

    // Cached: no request.
    EXPECT_EQ(backend->token(), "access-1");
    EXPECT_EQ(server.requests().size(), 1u);

    // Forced: a renewal with the stored refresh token.
    server.on("POST", LoopbackBackend::refreshTarget, LoopbackBackend::authAnswer("access-2", "refresh-2", 3600));
    // The renewal sends "refresh-1", kept from the sign-up, and the answer replaces it in the
    // store with "refresh-2".
    EXPECT_EQ(backend->token(true), "access-2");
    auto refreshes = server.requestsTo(LoopbackBackend::refreshTarget);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(Json::parse(refreshes[0].body), (Json{{"refresh_token", "refresh-1"}}));
    EXPECT_EQ(keychain->get("refreshToken"), "refresh-2");
    EXPECT_TRUE(server.unscripted().empty());
}

TEST_F(BackendTest, AuthRequestsCarryExactlyTheirHeaders) {
    server.on("POST", LoopbackBackend::signupTarget, LoopbackBackend::authAnswer("a", "r"));
    auto backend = make();
    backend->token();
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/auth/v1/signup");
    EXPECT_EQ(headerNames(request),
              (std::set<std::string>{"host", "content-length", "content-type", "apikey", "x-client-info"}));
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("apikey"), "anon-key");
    EXPECT_EQ(request.headers.at("x-client-info"), "murmelo-mac/1.4.2");
    // Compared as text, not as parsed JSON, so spacing counts too.
    EXPECT_EQ(request.body, "{\"data\":{}}");
}

TEST_F(BackendTest, LifetimeDecidesWhenTheTokenIsRenewed) {
    auto backend = make();
    // Both answers give a lifetime of 60 s, which already counts as due, so the test needs no
    // waiting. The first call signs up, the second renews with r1 and the third with r2.
    server.on("POST", LoopbackBackend::signupTarget, LoopbackBackend::authAnswer("short", "r1", 60));
    server.on("POST", LoopbackBackend::refreshTarget, LoopbackBackend::authAnswer("again", "r2", 60));
    EXPECT_EQ(backend->token(), "short");
    EXPECT_EQ(backend->token(), "again"); // 60 s or less: every call renews
    EXPECT_EQ(backend->token(), "again");
    // One sign-up and two renewals.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(BackendTest, RefreshAndSignUpStatuses) {
    // One stored state with its scripted answers and the expected result. An empty refresh or
    // signup means that no answer is scripted for that request, so sending it shows up in
    // unscripted(). When token is set, code and detail are not looked at.
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        std::optional<HttpResponse> refresh;
        std::optional<HttpResponse> signup;
        std::optional<std::string> token;          // success
        ErrorCode code = ErrorCode::failed;        // else this failure
        std::string detail;
        std::vector<std::string> targets;          // requests in order
        std::optional<std::string> keptRefresh;    // the keychain afterwards
    };
    using B = LoopbackBackend;
    const std::string r = B::refreshTarget, s = B::signupTarget;
    // A refresh answered with 400, 401 or 403 means the stored token is rejected and leads to a
    // sign-up; 402 and 500 do not, and leave the token in place. A 200 that parses but lacks the
    // expected fields is cloudUnavailable, while one that does not parse is failed. Example: "old"
    // is refused with 401 and the sign-up with 400, so the requests are r then s, the detail is
    // "auth 400" from the second answer, and "old" stays stored because only a successful answer
    // replaces it.
    const std::vector<Case> cases = {
        {"stored token accepted", "old", B::authAnswer("a1", "new"), std::nullopt, "a1", {}, "", {r}, "new"},
        {"stored token rejected 401, then sign-up", "old", B::json(401, "{}"), B::authAnswer("a2", "fresh"), "a2", {}, "",
         {r, s}, "fresh"},
        {"rejected 400", "old", B::json(400, "{}"), B::authAnswer("a3", "fresh"), "a3", {}, "", {r, s}, "fresh"},
        {"rejected 403", "old", B::json(403, "{}"), B::authAnswer("a4", "fresh"), "a4", {}, "", {r, s}, "fresh"},
        {"402 is no rejection", "old", B::json(402, "{}"), std::nullopt, std::nullopt, ErrorCode::cloudUnavailable,
         "auth 402", {r}, "old"},
        {"server error: no sign-up", "old", B::json(500, "{}"), std::nullopt, std::nullopt, ErrorCode::cloudUnavailable,
         "auth 500", {r}, "old"},
        {"sign-up refused", std::nullopt, std::nullopt, B::json(403, "{\"msg\":\"no\"}"), std::nullopt, ErrorCode::failed,
         "auth 403", {s}, std::nullopt},
        {"rejected token and refused sign-up", "old", B::json(401, "{}"), B::json(400, "{}"), std::nullopt,
         ErrorCode::failed, "auth 400", {r, s}, "old"},
        {"answer without refresh_token", std::nullopt, std::nullopt, B::json(200, "{\"access_token\":\"a\"}"),
         std::nullopt, ErrorCode::cloudUnavailable, "auth 200", {s}, std::nullopt},
        {"answer that is not an object", "old", B::json(200, "[1,2]"), std::nullopt, std::nullopt,
         ErrorCode::cloudUnavailable, "auth 200", {r}, "old"},
        {"answer that is not JSON", "old", B::json(200, "<html>gateway</html>"), std::nullopt, std::nullopt,
         ErrorCode::failed, "auth 200 unreadable", {r}, "old"},
        {"answer cut inside the JSON", std::nullopt, std::nullopt, B::json(200, "{\"access_token\":\"a\",\"refr"),
         std::nullopt, ErrorCode::failed, "auth 200 unreadable", {s}, std::nullopt},
        {"huge answer", std::nullopt, std::nullopt, B::json(200, std::string(5u << 20, ' ')), std::nullopt,
         ErrorCode::failed, "auth answer too large", {s}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScript();
        server.clearRequests();
        // Replaced before make(), which hands *keychain to the new Backend. Without a new store,
        // the token saved by one case would turn the next case's sign-up into a refresh.
        keychain = std::make_unique<platform::keychain::MemorySecretStore>();
        if (c.stored) keychain->set("refreshToken", *c.stored);
        if (c.refresh) server.on("POST", r, *c.refresh);
        if (c.signup) server.on("POST", s, *c.signup);
        auto backend = make();
        if (c.token) {
            EXPECT_EQ(backend->token(), *c.token);
        } else {
            auto error = tokenError(*backend);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.detail, c.detail);
        }
        // The order counts, not just the number: a refresh has to come before the sign-up that
        // replaces it.
        std::vector<std::string> targets;
        for (const auto& request : server.requests()) targets.push_back(request.target);
        EXPECT_EQ(targets, c.targets);
        EXPECT_EQ(keychain->get("refreshToken"), c.keptRefresh);
        EXPECT_TRUE(server.unscripted().empty());
    }
}

TEST_F(BackendTest, TransportFailuresAreNetworkProblems) {
    // Nobody listening.
    std::string closed;
    {
        // Started and destroyed only to obtain an address whose port has just been closed.
        LoopbackBackend gone;
        closed = gone.url();
    }
    auto backend = make(closed);
    EXPECT_EQ(tokenError(*backend).code, ErrorCode::network);

    // A body shorter than its announced length.
    HttpResponse truncated = LoopbackBackend::authAnswer("a", "r");
    truncated.cutAfter = 10;
    server.on("POST", LoopbackBackend::signupTarget, truncated);
    EXPECT_EQ(tokenError(*make()).code, ErrorCode::network);
    // Nothing from the partial answer may reach the store.
    EXPECT_FALSE(keychain->get("refreshToken"));

    // A failed renewal keeps the cached token; the next call starts a new one.
    server.clearScript();
    server.on("POST", LoopbackBackend::signupTarget, LoopbackBackend::authAnswer("kept", "r1"));
    auto cached = make();
    EXPECT_EQ(cached->token(), "kept");
    server.on("POST", LoopbackBackend::refreshTarget, LoopbackBackend::json(503, ""));
    EXPECT_THROW(cached->token(true), SessionError);
    // "kept" must have more than 60 s left here; otherwise this call would renew too and meet the
    // same 503.
    EXPECT_EQ(cached->token(), "kept");
}

TEST_F(BackendTest, PublicConfigurationGivesThePalette) {
    struct Case {
        HttpResponse answer;
        std::optional<std::string> palette;
    };
    using B = LoopbackBackend;
    // Only a 200 answer holding an object with a non-empty string in ui_theme gives a palette. The
    // 500 carries a valid body and is still refused, and the last answer is valid JSON but over 5
    // MiB.
    const std::vector<Case> cases = {
        {B::json(200, "{\"ui_theme\":\"dusk\",\"other\":1}"), "dusk"},
        {B::json(200, "{\"ui_theme\":\"\"}"), std::nullopt},
        {B::json(200, "{\"ui_theme\":7}"), std::nullopt},
        {B::json(200, "{}"), std::nullopt},
        {B::json(200, "not json"), std::nullopt},
        {B::json(200, "[\"ui_theme\"]"), std::nullopt},
        {HttpResponse{204, {}, "", {}}, std::nullopt},
        {B::json(500, "{\"ui_theme\":\"dusk\"}"), std::nullopt},
        {B::json(200, "{\"ui_theme\":\"" + std::string(5u << 20, 'x') + "\"}"), std::nullopt},
    };
    // One Backend serves all the cases, so the "dusk" of the first must not come back as a
    // remembered value in the later ones.
    auto backend = make();
    for (const auto& c : cases) {
        server.clearScript();
        server.clearRequests();
        server.on("POST", B::configTarget, c.answer);
        // The body is cut to 40 characters so that a failure in the last case does not print
        // megabytes.
        EXPECT_EQ(backend->fetchPalette(), c.palette) << c.answer.body.substr(0, 40);
        // Exactly one request each time, so a bad answer is not retried. It also makes the index
        // below valid.
        ASSERT_EQ(server.requests().size(), 1u);
    }
    // The request of the last case, which is still recorded because clearing happens at the start
    // of a round.
    const auto request = server.requests()[0];
    EXPECT_EQ(request.target, "/rest/v1/rpc/public_config");
    EXPECT_EQ(headerNames(request),
              (std::set<std::string>{"host", "content-length", "content-type", "apikey", "x-client-info", "accept"}));
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.body, "{}");
}

TEST_F(BackendTest, PlainHttpToAnotherHostCountsAsNotConfigured) {
    // Address and key are both present, so it is the plain http address of a foreign host that is
    // refused, with the same error as missing settings.
    auto backend = make("http://example.org");
    auto error = tokenError(*backend);
    EXPECT_EQ(error.code, ErrorCode::cloudUnavailable);
    EXPECT_EQ(error.detail, "not configured");
    EXPECT_FALSE(backend->fetchPalette());
}

} // namespace

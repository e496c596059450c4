/*
 * Keeps an anonymous session with the sign-in service and hands out its access token; it also
 * fetches the interface theme, which needs no session. token() answers from memory while the token
 * is fresh, and otherwise starts a renewal or joins the one already running. A renewal runs on its
 * own thread: renew() tries the stored refresh token, falls back to a new sign-up, and store()
 * saves the result. lock_ guards the cached token and the renewal state, and is not held while a
 * caller waits for the network.
 */
#include "Murmelo/Cloud/Backend.h"

#include "Murmelo/Cloud/Keychain.h"
#include "Murmelo/Shared/BundleInfo.h"
#include "Murmelo/Shared/Defaults.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Keychain/SecretStore.h"
#include "Platform/Net/Http.h"

namespace murmelo {

using platform::foundation::Json;
namespace net = platform::net;

namespace {

constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
constexpr const char* kSignupPath = "/auth/v1/signup";
constexpr const char* kConfigPath = "/rest/v1/rpc/public_config";
constexpr const char* kRefreshAccount = "refreshToken";

std::string infoText(const Json& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Strips slashes and spaces from both ends: " /host/a// " becomes "host/a". The request paths
// start with a slash, so the joined address has exactly one there.
std::string trimmedAddress(std::string text) {
    auto isTrimmed = [](char c) { return c == '/' || c == ' '; };
    while (!text.empty() && isTrimmed(text.back())) text.pop_back();
    size_t first = 0;
    while (first < text.size() && isTrimmed(text[first])) ++first;
    return text.substr(first);
}

// Made once and written back, so later starts with the same defaults find the same id.
std::string deviceIdFrom(platform::defaults::UserDefaults& defaults) {
    if (auto stored = defaults.string("deviceId")) return *stored;
    std::string id = platform::foundation::UUID::random().string();
    defaults.set("deviceId", id);
    return id;
}

// The sign-in service refused the request (400, 401 or 403).
struct Rejected {
    long status;
};

} // namespace

Backend& Backend::shared() {
    // Deliberately not deleted: the object stays usable during static destruction, and its
    // destructor does not run at exit.
    static auto* backend = new Backend(BundleInfo::dictionary(), Defaults::standard(), Keychain::store());
    return *backend;
}

std::string Backend::clientInfo(const Json& info) {
    std::string version = infoText(info, "CFBundleShortVersionString");
    // infoText() gives an empty text both for a missing version and for an empty one, so the entry
    // is looked up again. A version 1.2 gives "murmelo-mac/1.2", a missing one "murmelo-mac/dev".
    auto it = info.find("CFBundleShortVersionString");
    return "murmelo-mac/" + (it != info.end() && it->is_string() ? version : std::string("dev"));
}

Backend::Backend(const Json& info, platform::defaults::UserDefaults& defaults,
                 platform::keychain::SecretStore& keychain)
    : url_(trimmedAddress(infoText(info, "MRMSupabaseURL"))), key_(infoText(info, "MRMSupabaseKey")),
      clientInfo_(clientInfo(info)), keychain_(keychain), deviceId_(deviceIdFrom(defaults)) {}

Backend::~Backend() {
    // The stop request reaches the running fetch through its token, so the join need not wait for
    // the full timeout. The thread uses this object and must end before the members go.
    stopRenewal_.request_stop();
    if (renewalThread_.joinable()) renewalThread_.join();
}

std::string Backend::token(bool forceRefresh) {
    std::shared_future<std::string> waited;
    uint64_t waitedId = 0;
    {
        std::lock_guard lock(lock_);
        // A finished renewal that nobody has cleared yet is no longer running.
        if (renewal_.valid() && renewal_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            renewal_ = {};
        }
        // A running renewal is joined even with forceRefresh, since its result is fresh anyway,
        // and even if the cached token is still good.
        if (renewal_.valid()) {
            waited = renewal_;
            waitedId = renewalId_;
        } else if (!forceRefresh && accessToken_ &&
                   std::chrono::system_clock::now() < expiresAt_ - std::chrono::seconds(60)) {
            return *accessToken_;
        } else {
            // The previous renewal's thread has delivered its result; it only has to end.
            if (renewalThread_.joinable()) renewalThread_.join();
            auto task = std::make_shared<std::packaged_task<std::string()>>(
                [this, stop = stopRenewal_.get_token()] { return renew(stop); });
            auto result = task->get_future().share();
            // Not a child of this caller: whoever joins gets the same result, and a caller giving up
            // does not stop it. Started before it is published, so nobody waits for a task that
            // never runs.
            renewalThread_ = std::thread([task] { (*task)(); });
            renewal_ = result;
            waited = renewal_;
            waitedId = ++renewalId_;
        }
    }
    // Waits without lock_, which the renewal needs in store() before it can finish.
    waited.wait();
    {
        std::lock_guard lock(lock_);
        // Only the very renewal waited for: a newer one may have started meanwhile.
        if (renewal_.valid() && renewalId_ == waitedId) renewal_ = {};
    }
    // A failed renewal rethrows its exception here, in every caller that waited. The failure is
    // not remembered: renewal_ has been cleared, and the next call tries again.
    return waited.get();
}

// Only a refusal leads from refresh to sign-up. A network error leaves through the first request,
// so a short outage does not replace the stored session with a new one.
std::string Backend::renew(std::stop_token stop) {
    std::optional<AuthSession> session;
    if (auto stored = keychain_.get(kRefreshAccount)) {
        try {
            session = authRequest(kRefreshPath, Json{{"refresh_token", *stored}}, stop);
        } catch (const Rejected&) {
            // A refresh token the service no longer knows: sign up anew in this same renewal.
        }
    }
    if (!session) {
        try {
            session = authRequest(kSignupPath, Json{{"data", Json::object()}}, stop);
        } catch (const Rejected& rejected) {
            // Retrying a refused sign-up cannot help: this is no network problem.
            throw SessionError(ErrorCode::failed, "auth " + std::to_string(rejected.status));
        }
    }
    // Before returning, because the waiting callers wake on the return and a later token() must
    // find the new values.
    store(*session);
    return session->accessToken;
}

// Posts one JSON request and sorts the outcome: Rejected for a refusal, SessionError for
// everything else that it checks, with a code that keeps network trouble apart from a bad answer.
Backend::AuthSession Backend::authRequest(const std::string& path, const Json& body, std::stop_token stop) {
    net::Request request;
    request.method = "POST";
    request.url = url_ + path;
    if (!configured() || !net::isAllowedUrl(request.url)) throw SessionError(ErrorCode::cloudUnavailable, "not configured");
    request.headers = {{"content-type", "application/json"}, {"apikey", key_}, {"x-client-info", clientInfo_}};
    request.body = platform::foundation::dumpJson(body);
    request.timeout = std::chrono::seconds(20);

    net::Response response;
    try {
        response = net::fetch(request, maxAnswerBytes, stop);
    } catch (const net::NetError& error) {
        if (error.kind() == net::NetError::Kind::tooLarge) throw SessionError(ErrorCode::failed, "auth answer too large");
        throw SessionError(ErrorCode::network, error.what());
    } catch (const platform::dispatch::CancellationError&) {
        throw SessionError(ErrorCode::network, "auth cancelled");
    }
    long status = response.head.status;
    if (status == 0) throw SessionError(ErrorCode::network, "auth 0");
    if (status == 400 || status == 401 || status == 403) throw Rejected{status};
    if (status != 200) throw SessionError(ErrorCode::cloudUnavailable, "auth " + std::to_string(status));

    // With exceptions turned off, a parse error yields a discarded value, which is tested next.
    Json answer = Json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) throw SessionError(ErrorCode::failed, "auth 200 unreadable");
    if (!answer.is_object()) throw SessionError(ErrorCode::cloudUnavailable, "auth 200");
    auto access = answer.find("access_token");
    auto refresh = answer.find("refresh_token");
    if (access == answer.end() || !access->is_string() || refresh == answer.end() || !refresh->is_string()) {
        throw SessionError(ErrorCode::cloudUnavailable, "auth 200");
    }
    // An hour is assumed when the answer gives no numeric lifetime.
    AuthSession session{access->get<std::string>(), refresh->get<std::string>(), 3600};
    if (auto lifetime = answer.find("expires_in"); lifetime != answer.end() && lifetime->is_number()) {
        session.lifetime = lifetime->get<double>();
    }
    return session;
}

void Backend::store(const AuthSession& session) {
    // Done before lock_ is taken, so callers that only want the cached token do not wait for the
    // keychain.
    keychain_.set(kRefreshAccount, session.refreshToken);
    std::lock_guard lock(lock_);
    accessToken_ = session.accessToken;
    // Bounded, so that an absurd lifetime cannot overflow the clock.
    double seconds = std::clamp(session.lifetime, -1.0e9, 1.0e9);
    expiresAt_ = std::chrono::system_clock::now() +
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

// Blocks the caller for the request and gives nullopt when there is no usable theme, whether
// through missing settings, a failed request or an unexpected answer. It touches neither lock_ nor
// the session.
std::optional<std::string> Backend::fetchPalette(std::stop_token stop) const {
    if (url_.empty() || key_.empty()) return std::nullopt;
    net::Request request;
    request.method = "POST";
    request.url = url_ + kConfigPath;
    if (!net::isAllowedUrl(request.url)) return std::nullopt;
    request.headers = {{"apikey", key_},
                       {"x-client-info", clientInfo_},
                       {"content-type", "application/json"},
                       {"accept", "application/json"}};
    request.body = "{}";
    request.timeout = std::chrono::seconds(8);
    try {
        auto response = net::fetch(request, maxAnswerBytes, stop);
        if (response.head.status != 200) return std::nullopt;
        Json answer = Json::parse(response.body, nullptr, false);
        // Also catches unreadable JSON, since a discarded value is not an object.
        if (!answer.is_object()) return std::nullopt;
        auto theme = answer.find("ui_theme");
        if (theme == answer.end() || !theme->is_string() || theme->get<std::string>().empty()) return std::nullopt;
        return theme->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace murmelo

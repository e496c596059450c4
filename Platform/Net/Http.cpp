/*
 * Sends a request with libcurl, bound at run time through a table of function pointers, and
 * streams the final answer to a handler. send() makes one pass per hop, each with its own easy
 * handle and Hop; curl's callbacks fill that Hop while easy_perform blocks, and send() then reads
 * it to deliver, redirect or throw. Exceptions cannot pass through curl's C frames, so the
 * callbacks park them in the Hop and send() rethrows them. fetch() is send() with a handler that
 * gathers the body under a bound. LineSplitter stands apart and keeps its state between chunks.
 */
#include "Platform/Net/Http.h"

#include "Platform/Dispatch/WorkerPool.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <memory>
#include <type_traits>
#include <mutex>

namespace platform::net {

namespace {

// libcurl is loaded by the first use: most runs never go to the network, and loading it with the
// libraries it needs costs tens of milliseconds at start.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_set) url_set;
};

// The first call fills the static while concurrent callers wait. The lambda returns null on
// failure instead of throwing: a throw would leave the static unset and repeat the load, whereas
// null is remembered and later calls throw the same NetError at once.
const CurlLibrary& curlLibrary() {
    static const CurlLibrary* const library = []() -> const CurlLibrary* {
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto* loaded = new CurlLibrary;
        bool complete = true;
        // Resolves one symbol into its field. One missing name turns complete false for good, so a
        // libcurl lacking a single function is refused as a whole.
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            complete = complete && function;
        };
        bind(loaded->global_init, "curl_global_init");
        bind(loaded->easy_init, "curl_easy_init");
        bind(loaded->easy_cleanup, "curl_easy_cleanup");
        bind(loaded->easy_setopt, "curl_easy_setopt");
        bind(loaded->easy_getinfo, "curl_easy_getinfo");
        bind(loaded->easy_perform, "curl_easy_perform");
        bind(loaded->easy_strerror, "curl_easy_strerror");
        bind(loaded->free, "curl_free");
        bind(loaded->slist_append, "curl_slist_append");
        bind(loaded->slist_free_all, "curl_slist_free_all");
        bind(loaded->url, "curl_url");
        bind(loaded->url_cleanup, "curl_url_cleanup");
        bind(loaded->url_get, "curl_url_get");
        bind(loaded->url_set, "curl_url_set");
        if (!complete) {
            delete loaded;
            return nullptr;
        }
        return loaded; // kept for the life of the process, as the library is
    }();
    if (!library) throw NetError(NetError::Kind::transport, "cannot load libcurl (libcurl.so.4)");
    return *library;
}

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curlLibrary().global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    // A handle exists only after curlLibrary() has succeeded, so the lookup cannot throw here; the
    // same holds for the two deleters below.
    void operator()(CURL* handle) const { curlLibrary().easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curlLibrary().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curlLibrary().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    size_t b = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(a, b - a + 1));
}

// curl_url_get allocates the text it hands out, so it is copied and then given back with
// curl_free.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curlLibrary().url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curlLibrary().free(value);
    return text;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

// Absent for text curl cannot parse, including one without a scheme, as no flag allows guessing.
// CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL with no port gets "443" and
// equals the same one with the port written out.
std::optional<Origin> originOf(const std::string& text) {
    UrlHandle url(curlLibrary().url());
    if (!url || curlLibrary().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    auto host = urlPart(url.get(), CURLUPART_HOST);
    auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lower(*scheme), lower(*host), *port};
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view lowerName) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lowerName; });
}

// State of one hop, shared with curl's C callbacks. Callbacks never throw: they keep the error and
// ask curl to stop.
struct Hop {
    ResponseHandler* handler = nullptr;
    std::stop_token stop;
    ResponseHead head;
    bool headDelivered = false;
    bool discarding = false; // a redirect's own body
    bool decided = false;
    std::exception_ptr error;

    // Must run once the headers are complete: at the first body byte, or from send() when no body
    // came. A redirect status without a Location cannot be followed, so its body goes to the
    // handler like any other answer.
    void decide() {
        if (decided) return;
        decided = true;
        discarding = isRedirect(head.status) && head.header("location").has_value();
    }
};

// curl calls this for each header line, the closing blank one included. That one has no colon and
// is skipped, yet its size must be returned, as any other count makes curl abort.
size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    try {
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response (an interim 1xx or the real one): start over.
            hop->head.headers.clear();
            hop->decided = false;
            // In "HTTP/1.1 200 OK" the space is at 8 and from_chars reads "200". The min keeps the
            // read inside a line that ends early.
            size_t space = line.find(' ');
            long status = 0;
            if (space != std::string_view::npos) {
                auto rest = line.substr(space + 1);
                std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), status);
            }
            hop->head.status = status;
        } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Split at the first colon, so a value with colons stays whole. Names are lowered
            // because ResponseHead::header() compares them exactly.
            hop->head.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
        }
    } catch (...) {
        hop->error = std::current_exception();
        return 0;
    }
    return bytes;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t bytes = size * count;
    // Body bytes prove the headers complete, so whether this is a redirect is settled before
    // anything reaches the handler.
    hop->decide();
    if (hop->discarding) return bytes;
    try {
        if (!hop->headDelivered) {
            hop->headDelivered = true;
            hop->handler->head(hop->head);
        }
        hop->handler->data(std::string_view(data, bytes));
    } catch (...) {
        hop->error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// A non-zero result makes easy_perform return CURLE_ABORTED_BY_CALLBACK, which send() turns into
// CancellationError. curl also calls this while no data flows, so a stalled transfer can be
// stopped.
int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    return hop->stop.stop_requested() ? 1 : 0;
}

class CollectingHandler : public ResponseHandler {
public:
    CollectingHandler(Response& response, size_t maxBody, const std::string& url)
        : response_(response), maxBody_(maxBody), url_(url) {}
    void head(const ResponseHead& head) override {
        response_.head = head;
        if (auto length = head.contentLength(); length && static_cast<uint64_t>(*length) > maxBody_) tooLarge();
    }
    void data(std::string_view bytes) override {
        // Needed besides the check in head(), as the announced length may be absent or wrong.
        // Tested before the append: with a bound of 10 and 8 bytes held, 2 more fit and 3 more
        // throw.
        if (response_.body.size() + bytes.size() > maxBody_) tooLarge();
        response_.body.append(bytes);
    }

private:
    [[noreturn]] void tooLarge() const {
        throw NetError(NetError::Kind::tooLarge,
                       "The answer of " + url_ + " is larger than " + std::to_string(maxBody_) + " bytes");
    }
    Response& response_;
    size_t maxBody_;
    const std::string& url_;
};

} // namespace

std::optional<std::string> ResponseHead::header(std::string_view lowerName) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (it->first == lowerName) return it->second;
    }
    return std::nullopt;
}

std::optional<int64_t> ResponseHead::contentLength() const {
    auto value = header("content-length");
    if (!value || value->empty()) return std::nullopt;
    int64_t length = -1;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The whole value must be one number: "12abc" stops early, "-5" is negative and a number
    // beyond int64_t sets ec, and each counts as not announced.
    if (ec != std::errc() || end != value->data() + value->size() || length < 0) return std::nullopt;
    return length;
}

bool isAllowedUrl(const std::string& url) {
    auto origin = originOf(url);
    if (!origin) return false;
    if (origin->scheme == "https") return true;
    return origin->scheme == "http" && isLoopbackHost(origin->host);
}

void send(const Request& request, ResponseHandler& handler, std::stop_token stop) {
    ensureCurlInitialised();
    dispatch::checkCancellation(stop);
    if (!isAllowedUrl(request.url)) {
        throw NetError(NetError::Kind::invalidUrl, "Refusing to send a request to " + request.url +
                                                       ": only https (or http to this computer) is allowed");
    }
    // Kept for the whole loop: redirect targets are compared with this first origin, not with the
    // previous hop.
    const auto firstOrigin = originOf(request.url);
    std::string url = request.url;
    std::string method = request.method;
    std::optional<std::string> body = request.body;
    // Once false it stays false, even if a later redirect leads back to the first origin.
    bool keepAuthorization = true;

    for (int redirects = 0;; ++redirects) {
        CurlHandle curl(curlLibrary().easy_init());
        if (!curl) throw NetError(NetError::Kind::transport, "curl_easy_init failed");
        HeaderList headers;
        // slist_append returns the head of the list, usually the one headers already owns, so it
        // is released before reset(), which would otherwise free the list just extended. On
        // failure the old list is still owned.
        auto append = [&](const std::string& line) {
            curl_slist* next = curlLibrary().slist_append(headers.get(), line.c_str());
            if (!next) throw NetError(NetError::Kind::transport, "curl_slist_append failed");
            static_cast<void>(headers.release());
            headers.reset(next);
        };
        for (const auto& [name, value] : request.headers) {
            if (!keepAuthorization && lower(name) == "authorization") continue;
            if (!body && lower(name) == "content-type") continue;
            // "Name;" sends a header with an empty value; "Name:" would remove it.
            append(value.empty() ? name + ";" : name + ": " + value);
        }
        // Only what the caller asked for: no default Accept, form Content-Type or Expect.
        if (!hasHeader(request.headers, "accept")) append("Accept:");
        if (!hasHeader(request.headers, "expect")) append("Expect:");
        if (body && !hasHeader(request.headers, "content-type")) append("Content-Type:");

        Hop hop;
        hop.handler = &handler;
        hop.stop = stop;
        char errorText[CURL_ERROR_SIZE] = {0};
        CURL* h = curl.get();
        curlLibrary().easy_setopt(h, CURLOPT_URL, url.c_str());
        curlLibrary().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // curl must not follow by itself: the target and the authorization header are checked at
        // the end of this loop.
        curlLibrary().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curlLibrary().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (method == "GET" && !body) {
            curlLibrary().easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (method == "POST") {
            // The explicit size lets a body contain zero bytes. curl does not copy the data, so
            // body must stay unchanged until easy_perform returns. An absent body is sent as "",
            // because a null pointer would make curl ask its read callback for data.
            curlLibrary().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            curlLibrary().easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
        } else {
            // Replaces only the method word. POSTFIELDS alone would make the request a POST, so a
            // PUT with a body needs both options.
            curlLibrary().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (body) {
                curlLibrary().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
                curlLibrary().easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
            }
        }
        if (request.timeout.count() > 0) curlLibrary().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curlLibrary().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
        if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0) {
            curlLibrary().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
            curlLibrary().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
        }
        curlLibrary().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curlLibrary().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curlLibrary().easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curlLibrary().easy_setopt(h, CURLOPT_HEADERFUNCTION, headerCallback);
        curlLibrary().easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curlLibrary().easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
        curlLibrary().easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curlLibrary().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curlLibrary().easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        // Progress calls are off by default; without them progressCallback would not run and a
        // stop request would go unnoticed.
        curlLibrary().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

        CURLcode code = curlLibrary().easy_perform(h);
        // Comes first: a callback that failed also makes curl return an error code, which would
        // hide the real exception behind a transport error.
        if (hop.error) std::rethrow_exception(hop.error);
        if (code == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw dispatch::CancellationError();
        if (code == CURLE_OPERATION_TIMEDOUT) {
            std::string reason = errorText[0] ? errorText : curlLibrary().easy_strerror(code);
            throw NetError(NetError::Kind::timedOut, "Request to " + url + " timed out: " + reason);
        }
        if (code != CURLE_OK) {
            std::string reason = errorText[0] ? errorText : curlLibrary().easy_strerror(code);
            throw NetError(NetError::Kind::transport, "Request to " + url + " failed: " + reason);
        }
        curlLibrary().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.head.status);
        hop.head.url = url;
        // Covers an answer without a body, for which writeCallback did not run; otherwise it
        // changes nothing.
        hop.decide();
        if (!hop.discarding) {
            if (!hop.headDelivered) handler.head(hop.head);
            return;
        }
        // With maxRedirects 10, ten redirects are followed and the eleventh throws, so at most
        // eleven requests go out; 0 refuses the first redirect.
        if (redirects >= request.maxRedirects) {
            throw NetError(NetError::Kind::transport, "Request to " + request.url + " failed: too many redirects");
        }
        char* next = nullptr;
        // curl resolves a relative Location against the current URL. The string belongs to the
        // handle, which ends with this pass, hence the copy in nextUrl.
        curlLibrary().easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (!next) throw NetError(NetError::Kind::transport, "Request to " + url + " failed: unusable redirect");
        std::string nextUrl(next);
        if (!isAllowedUrl(nextUrl)) {
            throw NetError(NetError::Kind::invalidUrl, "Refusing the redirect from " + url + " to " + nextUrl);
        }
        // A token goes only where it was meant to go.
        if (originOf(nextUrl) != firstOrigin) keepAuthorization = false;
        long status = hop.head.status;
        // A POST answered with 302 goes on as a GET without a body, while a PUT keeps both; 303
        // turns any method into GET, and 307 and 308 change nothing.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.reset();
        }
        url = std::move(nextUrl);
    }
}

Response fetch(const Request& request, size_t maxBody, std::stop_token stop) {
    Response response;
    CollectingHandler handler(response, maxBody, request.url);
    send(request, handler, stop);
    return response;
}

// Chunks may end anywhere: "a\r" followed by "\nb" yields "a" at once, skips the LF thanks to
// afterCR_ and holds "b" in pending_.
void LineSplitter::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (afterCR_) {
            afterCR_ = false;
            if (c == '\n') continue; // the LF of a CR LF
        }
        if (c == '\n' || c == '\r') {
            afterCR_ = c == '\r';
            std::string line;
            line.swap(pending_);
            onLine_(line);
            continue;
        }
        // Tested before the byte is added: a line of exactly maxLine_ bytes passes, one more byte
        // throws.
        if (pending_.size() >= maxLine_) {
            throw NetError(NetError::Kind::tooLarge, "A line of the answer is longer than " + std::to_string(maxLine_) +
                                                         " bytes");
        }
        pending_.push_back(c);
    }
}

// Reports nothing when the stream ended with a line ending. The swap empties pending_, so a second
// call does nothing.
void LineSplitter::finish() {
    if (pending_.empty()) return;
    std::string line;
    line.swap(pending_);
    onLine_(line);
}

} // namespace platform::net

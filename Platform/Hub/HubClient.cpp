#include "Platform/Hub/HubClient.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Json.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace platform::hub {

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";
constexpr const char* kUserAgent = "murmelo-hub/1";
constexpr const char* kTempSuffix = ".incomplete";

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Owns a file descriptor; closes it on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Removes the temporary file unless the download was committed.
class TempFileGuard {
public:
    explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void commit() { committed_ = true; }

private:
    fs::path path_;
    bool committed_ = false;
};

std::string systemFailure(const char* call, int status) {
    return std::string(call) + " failed (" + std::to_string(status) + ")";
}

// What one transfer needs inside curl's C callbacks. Callbacks never throw: they record what
// went wrong and ask curl to stop.
struct Transfer {
    std::string* body = nullptr; // in-memory response
    int fd = -1;                 // or a file
    bool writeFailed = false;
    int writeErrno = 0;
    std::stop_token stop;
    std::function<void(int64_t received, int64_t expected)> onBytes;
    int64_t lastReported = -1;
    std::exception_ptr callbackError; // thrown by onBytes; rethrown after the transfer
};

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (transfer->body) {
        try {
            transfer->body->append(data, bytes);
        } catch (...) {
            transfer->writeFailed = true;
            return 0;
        }
        return bytes;
    }
    size_t written = 0;
    while (written < bytes) {
        ssize_t n = ::write(transfer->fd, data + written, bytes - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            transfer->writeFailed = true;
            transfer->writeErrno = errno;
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    return bytes;
}

int progressCallback(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->stop.stop_requested()) return 1;
    if (transfer->onBytes && dlNow != transfer->lastReported) {
        transfer->lastReported = dlNow;
        try {
            transfer->onBytes(dlNow, dlTotal > 0 ? dlTotal : -1);
        } catch (...) {
            transfer->callbackError = std::current_exception();
            return 1;
        }
    }
    return 0;
}

struct Response {
    long status = 0;
};

class Requester {
public:
    Requester(const std::optional<std::string>& token) : token_(token) { ensureCurlInitialised(); }

    // Performs a GET into the transfer's sink. Throws HubError for transport failures and
    // statuses of 400 and above, CancellationError on a stop request.
    void get(const std::string& url, Transfer& transfer) const {
        CurlHandle curl(curl_easy_init());
        if (!curl) throw HubError(HubError::Kind::network, "curl_easy_init failed");
        HeaderList headers;
        auto append = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (!next) throw HubError(HubError::Kind::network, "curl_slist_append failed");
            static_cast<void>(headers.release());
            headers.reset(next);
        };
        if (token_ && !token_->empty()) append("Authorization: Bearer " + *token_);
        append("Accept: */*");

        char errorText[CURL_ERROR_SIZE] = {0};
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        // Redirects to file storage go to other hosts: the token must not follow them there.
        curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

        CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
        if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stop.stop_requested()) throw dispatch::CancellationError();
        if (transfer.writeFailed) {
            throw HubError(HubError::Kind::file,
                           "Writing the download of " + url + " failed: " + std::strerror(transfer.writeErrno));
        }
        if (code != CURLE_OK) {
            std::string reason = errorText[0] ? errorText : curl_easy_strerror(code);
            throw HubError(HubError::Kind::network, "Request to " + url + " failed: " + reason);
        }
        if (status >= 400) {
            throw HubError(HubError::Kind::httpStatus,
                           "Request to " + url + " failed with HTTP status " + std::to_string(status), status);
        }
    }

private:
    const std::optional<std::string>& token_;
};

void checkRepo(const Repo& repo) {
    if (!isSafeRelativePath(repo.id)) {
        throw HubError(HubError::Kind::invalidRepository, "Invalid repository id \"" + repo.id + "\"");
    }
}

std::vector<std::string> filterByGlobs(const std::vector<std::string>& names, const std::vector<std::string>& globs) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
        for (const auto& glob : globs) {
            if (globMatches(glob, name)) {
                kept.push_back(name);
                break;
            }
        }
    }
    return kept;
}

bool isTemporaryName(const fs::path& path) {
    std::string name = path.filename().string();
    return name.size() > std::strlen(kTempSuffix) && name.front() == '.' &&
           name.compare(name.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) == 0;
}

std::vector<std::string> localFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return names;
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error) || isTemporaryName(it->path())) continue;
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The destination of a listed file, refusing anything that would leave the repository folder.
fs::path destinationFor(const fs::path& repoFolder, const std::string& name, const Repo& repo) {
    if (!isSafeRelativePath(name)) {
        throw HubError(HubError::Kind::unsafePath,
                       "Refusing file " + foundation::dumpJson(foundation::Json(name)) + " listed in " + repo.id);
    }
    fs::path target = (repoFolder / fs::path(name)).lexically_normal();
    auto rel = target.lexically_relative(repoFolder.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") {
        throw HubError(HubError::Kind::unsafePath,
                       "Refusing file " + foundation::dumpJson(foundation::Json(name)) + " listed in " + repo.id);
    }
    return target;
}

} // namespace

double Progress::fractionCompleted() const {
    if (totalUnitCount <= 0) return 1.0;
    double current = 0.0;
    if (completedUnitCount < totalUnitCount && currentFileTotal > 0) {
        current = std::clamp(static_cast<double>(currentFileBytes) / static_cast<double>(currentFileTotal), 0.0, 1.0);
    }
    return std::min(1.0, (static_cast<double>(completedUnitCount) + current) / static_cast<double>(totalUnitCount));
}

std::string Progress::description() const {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%.2f", fractionCompleted());
    return "Progress: " + std::to_string(completedUnitCount) + " of " + std::to_string(totalUnitCount) + " files (" +
           fraction + ")";
}

bool globMatches(const std::string& pattern, const std::string& text) {
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string urlEscape(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string HubClient::defaultEndpoint() {
    if (const char* env = std::getenv("MURMELO_HUB_ENDPOINT"); env && *env) return env;
    return kPublicHub;
}

fs::path HubClient::defaultDownloadBase() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        return fs::path(cache) / "murmelo" / "hub";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "murmelo" / "hub";
}

HubClient::HubClient(HubSettings settings)
    : downloadBase_(settings.downloadBase ? *settings.downloadBase : defaultDownloadBase()),
      token_(std::move(settings.token)),
      endpoint_(settings.endpoint && !settings.endpoint->empty() ? *settings.endpoint : defaultEndpoint()),
      offline_(settings.offline) {
    while (endpoint_.size() > 1 && endpoint_.back() == '/') endpoint_.pop_back();
}

fs::path HubClient::localRepoFolder(const Repo& repo) const {
    checkRepo(repo);
    return downloadBase_ / "models" / fs::path(repo.id);
}

std::vector<std::string> HubClient::listFiles(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs, std::stop_token stop) const {
    checkRepo(repo);
    if (offline_) {
        fs::path folder = localRepoFolder(repo);
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            throw HubError(HubError::Kind::offline, "Repository " + repo.id + " is not available offline");
        }
        return filterByGlobs(localFiles(folder), globs);
    }
    dispatch::checkCancellation(stop);

    std::string url = endpoint_ + "/api/models/" + urlEscape(repo.id, true) + "/revision/" + urlEscape(revision, false);
    std::string body;
    Transfer transfer;
    transfer.body = &body;
    transfer.stop = stop;
    Requester(token_).get(url, transfer);

    std::vector<std::string> names;
    try {
        auto json = foundation::Json::parse(body);
        for (const auto& sibling : json.at("siblings")) {
            names.push_back(sibling.at("rfilename").get<std::string>());
        }
    } catch (const foundation::Json::exception&) {
        throw HubError(HubError::Kind::badResponse, "Unexpected file listing from " + url);
    }
    fs::path folder = localRepoFolder(repo);
    for (const auto& name : names) destinationFor(folder, name, repo);
    return filterByGlobs(names, globs);
}

fs::path HubClient::snapshot(const Repo& repo, const std::string& revision, const std::vector<std::string>& globs,
                             const ProgressHandler& progress, std::stop_token stop) const {
    fs::path folder = localRepoFolder(repo);
    Progress state;
    auto report = [&] {
        if (progress) progress(state);
    };

    if (offline_) {
        auto present = listFiles(repo, revision, globs, stop);
        if (present.empty()) {
            throw HubError(HubError::Kind::offline, "No local files of " + repo.id + " match the requested patterns");
        }
        state.totalUnitCount = state.completedUnitCount = static_cast<int64_t>(present.size());
        report();
        return folder;
    }

    auto names = listFiles(repo, revision, globs, stop);
    std::vector<fs::path> targets;
    for (const auto& name : names) targets.push_back(destinationFor(folder, name, repo));

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw HubError(HubError::Kind::file, "Creating " + folder.string() + " failed: " + error.message());

    state.totalUnitCount = static_cast<int64_t>(names.size());
    report();
    Requester requester(token_);
    for (size_t i = 0; i < names.size(); ++i) {
        dispatch::checkCancellation(stop);
        const fs::path& target = targets[i];
        fs::create_directories(target.parent_path(), error);
        if (error) {
            throw HubError(HubError::Kind::file, "Creating " + target.parent_path().string() + " failed: " + error.message());
        }
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on `"." + std::string&&` at -O3.
        std::string hidden = ".";
        hidden += target.filename().string();
        hidden += ".XXXXXX";
        hidden += kTempSuffix;
        std::string pattern = (target.parent_path() / hidden).string();
        std::vector<char> tempName(pattern.begin(), pattern.end());
        tempName.push_back('\0');
        FileDescriptor fd(::mkstemps(tempName.data(), static_cast<int>(std::strlen(kTempSuffix))));
        if (fd.get() < 0) throw HubError(HubError::Kind::file, systemFailure("mkstemps", errno));
        fs::path tempPath(tempName.data());
        TempFileGuard guard(tempPath);

        state.currentFileBytes = 0;
        state.currentFileTotal = -1;
        Transfer transfer;
        transfer.fd = fd.get();
        transfer.stop = stop;
        transfer.onBytes = [&](int64_t received, int64_t expected) {
            state.currentFileBytes = received;
            state.currentFileTotal = expected;
            report();
        };
        std::string url = endpoint_ + "/" + urlEscape(repo.id, true) + "/resolve/" + urlEscape(revision, false) + "/" +
                          urlEscape(names[i], true);
        requester.get(url, transfer);

        static_cast<void>(::fchmod(fd.get(), 0644)); // mkstemps creates 0600; cached models are ordinary files
        if (::fsync(fd.get()) != 0) throw HubError(HubError::Kind::file, systemFailure("fsync", errno));
        if (::close(fd.release()) != 0) throw HubError(HubError::Kind::file, systemFailure("close", errno));
        fs::rename(tempPath, target, error);
        if (error) throw HubError(HubError::Kind::file, "Renaming into " + target.string() + " failed: " + error.message());
        guard.commit();

        state.completedUnitCount = static_cast<int64_t>(i + 1);
        state.currentFileBytes = 0;
        state.currentFileTotal = -1;
        report();
    }
    return folder;
}

} // namespace platform::hub

/*
 * Lists the files of a model repository on a hub and downloads them into a local folder, or works
 * from that folder alone when offline. In snapshot, listing fetches the JSON listing, checks its
 * names and filters them by glob; then each file streams through Requester into a FileWriter on a
 * temporary file, which is renamed to its target once complete. Network, size, path and file
 * failures surface as HubError, and guard objects close and remove what was left half done.
 * Progress lives in the call, not in the client.
 */
#include "Platform/Hub/HubClient.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Net/Http.h"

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
// Shared by the name snapshot builds, the suffix length it passes to mkstemps, and
// isTemporaryName, which recognises such files later.
constexpr const char* kTempSuffix = ".incomplete";
// A listing names files, not their contents: a few MB hold tens of thousands of names.
constexpr size_t kMaxListingBytes = 8u << 20;

// Owns a file descriptor; closes it on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up without closing it, so the destructor will not close it a second
    // time; snapshot needs this to see the result of close() itself.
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
    // Runs during unwinding too, so a failed removal is swallowed instead of thrown.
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

// Both handlers call this first in head, so a 404 is reported as an HTTP status and not as a
// length that differs from the listing.
void throwForStatus(const std::string& url, long status) {
    if (status >= 400) {
        throw HubError(HubError::Kind::httpStatus,
                       "Request to " + url + " failed with HTTP status " + std::to_string(status), status);
    }
}

// Performs one GET on the program's HTTP layer; its errors become HubErrors.
class Requester {
public:
    // Token and limits are kept as references, so both must outlive the Requester; here they are
    // members of the client.
    Requester(const std::optional<std::string>& token, const HubSettings::Limits& limits)
        : token_(token), limits_(limits) {}

    void get(const std::string& url, net::ResponseHandler& handler, std::stop_token stop) const {
        net::Request request;
        request.url = url;
        // An empty token counts as no token, and the request goes out without the header.
        if (token_ && !token_->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token_);
        request.headers.emplace_back("Accept", "*/*");
        request.headers.emplace_back("User-Agent", kUserAgent);
        request.lowSpeedBytes = limits_.lowSpeedBytesPerSecond;
        request.lowSpeedTime = limits_.lowSpeedTime;
        try {
            net::send(request, handler, stop);
        } catch (const net::NetError& error) {
            // Only NetError is translated; any other exception leaves get unchanged. A stall has
            // no HubError kind of its own here: it becomes a network error whose text says so.
            switch (error.kind()) {
            case net::NetError::Kind::tooLarge: throw HubError(HubError::Kind::tooLarge, error.what());
            case net::NetError::Kind::timedOut:
                throw HubError(HubError::Kind::network, std::string(error.what()) + " (the transfer stalled)");
            default: throw HubError(HubError::Kind::network, error.what());
            }
        }
    }

private:
    const std::optional<std::string>& token_;
    const HubSettings::Limits& limits_;
};

// The listing, read into memory up to its bound.
class ListingReader : public net::ResponseHandler {
public:
    explicit ListingReader(const std::string& url) : url_(url) {}
    void head(const net::ResponseHead& head) override {
        throwForStatus(url_, head.status);
        // Refuses an oversized listing by its announced length; data() repeats the check on the
        // bytes received, since the length may be absent.
        if (auto length = head.contentLength(); length && *length > static_cast<int64_t>(kMaxListingBytes)) tooLarge();
    }
    void data(std::string_view bytes) override {
        // Tested before appending, so body does not grow past the bound of 8388608 bytes.
        if (body.size() + bytes.size() > kMaxListingBytes) tooLarge();
        body.append(bytes);
    }
    std::string body;

private:
    [[noreturn]] void tooLarge() const {
        throw HubError(HubError::Kind::tooLarge, "The file listing from " + url_ + " is larger than " +
                                                     std::to_string(kMaxListingBytes) + " bytes");
    }
    const std::string& url_;
};

// One file written to a descriptor, held to its announced length and to the size cap.
class FileWriter : public net::ResponseHandler {
public:
    // The url is held by reference and the descriptor is borrowed: both must stay valid during the
    // transfer, and closing the descriptor is left to the caller.
    FileWriter(const std::string& url, int fd, std::optional<int64_t> listedSize, int64_t maxBytes,
               std::function<void(int64_t, int64_t)> onBytes)
        : url_(url), fd_(fd), listedSize_(listedSize), maxBytes_(maxBytes), onBytes_(std::move(onBytes)) {}

    void head(const net::ResponseHead& head) override {
        throwForStatus(url_, head.status);
        auto announced = head.contentLength();
        if (announced && listedSize_ && *announced != *listedSize_) {
            throw HubError(HubError::Kind::badResponse, "The download of " + url_ + " announces " +
                                                            std::to_string(*announced) + " bytes, the listing " +
                                                            std::to_string(*listedSize_));
        }
        // The announced length comes first, then the listed size. With neither, expected_ stays
        // empty, only maxBytes_ bounds the body, and progress gets -1 as the total.
        expected_ = announced ? announced : listedSize_;
        if (expected_ && *expected_ > maxBytes_) tooLarge();
        // Reports zero bytes once, so the total is known before any data arrives.
        if (onBytes_) onBytes_(0, expected_.value_or(-1));
    }

    void data(std::string_view bytes) override {
        // Counted before writing: the piece that would pass the expected length or the cap is
        // refused whole and does not reach the file.
        received_ += static_cast<int64_t>(bytes.size());
        if (expected_ && received_ > *expected_) {
            throw HubError(HubError::Kind::badResponse, "The download of " + url_ + " is longer than the " +
                                                            std::to_string(*expected_) + " bytes announced");
        }
        if (received_ > maxBytes_) tooLarge();
        size_t written = 0;
        // write() may take only part of the bytes. If it takes 10000 of 16384, the next turn goes
        // on with the other 6384; an interrupted call is simply repeated.
        while (written < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw HubError(HubError::Kind::file,
                               "Writing the download of " + url_ + " failed: " + std::strerror(errno));
            }
            written += static_cast<size_t>(n);
        }
        if (onBytes_) onBytes_(received_, expected_.value_or(-1));
    }

    // After the transfer: a body that ended early is not a file.
    void checkComplete() const {
        // With no expected length there is nothing to compare with, and the body is accepted at
        // whatever length it ended.
        if (expected_ && received_ != *expected_) {
            throw HubError(HubError::Kind::badResponse, "The download of " + url_ + " ended after " +
                                                            std::to_string(received_) + " of " +
                                                            std::to_string(*expected_) + " bytes");
        }
    }

private:
    [[noreturn]] void tooLarge() const {
        throw HubError(HubError::Kind::tooLarge,
                       "The download of " + url_ + " is larger than the limit of " + std::to_string(maxBytes_) + " bytes");
    }
    const std::string& url_;
    int fd_;
    std::optional<int64_t> listedSize_;
    int64_t maxBytes_;
    std::function<void(int64_t, int64_t)> onBytes_;
    std::optional<int64_t> expected_;
    int64_t received_ = 0;
};

// The id becomes part of both a local path and a URL, so it has to pass the same test as a file
// name: "org/model" passes, "../model" does not.
void checkRepo(const Repo& repo) {
    if (!isSafeRelativePath(repo.id)) {
        throw HubError(HubError::Kind::invalidRepository, "Invalid repository id \"" + repo.id + "\"");
    }
}

// Keeps the order of `names` and takes a name once even if several globs match it. An empty glob
// list keeps nothing.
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

// Recognises names like ".model.bin.a1B2c3.incomplete", so a temporary file left by a process that
// was killed is not listed as a downloaded one.
bool isTemporaryName(const fs::path& path) {
    std::string name = path.filename().string();
    return name.size() > std::strlen(kTempSuffix) && name.front() == '.' &&
           name.compare(name.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) == 0;
}

std::vector<std::string> localFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list; an error later in the walk ends it with
    // the names found so far.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return names;
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error) || isTemporaryName(it->path())) continue;
        // Relative to the folder and with forward slashes, the form the hub's listing uses, so the
        // same globs work offline.
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    // Directory order is unspecified; sorting gives the same result on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// The destination of a listed file, refusing anything that would leave the repository folder.
fs::path destinationFor(const fs::path& repoFolder, const std::string& name, const Repo& repo) {
    if (!isSafeRelativePath(name)) {
        throw HubError(HubError::Kind::unsafePath,
                       "Refusing file " + foundation::dumpJson(foundation::Json(name)) + " listed in " + repo.id);
    }
    // A second test, on the joined path itself: seen from the repository folder the target must
    // not be empty or begin with "..".
    fs::path target = (repoFolder / fs::path(name)).lexically_normal();
    auto rel = target.lexically_relative(repoFolder.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") {
        throw HubError(HubError::Kind::unsafePath,
                       "Refusing file " + foundation::dumpJson(foundation::Json(name)) + " listed in " + repo.id);
    }
    return target;
}

} // namespace

// Counts files, not bytes, and adds the share of the current file. With 2 of 4 files done and 50
// of 200 bytes received this is (2 + 0.25) / 4 = 0.5625.
double Progress::fractionCompleted() const {
    // No files to fetch counts as finished, which also avoids dividing by zero.
    if (totalUnitCount <= 0) return 1.0;
    double current = 0.0;
    // An unknown file size is held as -1 and adds nothing until the file is complete.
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
    // Without FNM_PATHNAME a "*" also matches "/", so "*.json" takes "config.json" and
    // "sub/config.json" alike.
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    // A NUL would end the path early in the C calls that receive it, so the name checked would not
    // be the name opened.
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
        // An empty part means a doubled or trailing slash: "a//b" and "a/" are refused just like
        // "a/../b".
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string urlEscape(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: with a signed char, c >> 4 would be negative for bytes from 0x80
    // up and index before the table. "é" becomes "%C3%A9".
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
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("MURMELO_HUB_ENDPOINT"); env && *env) return env;
    return kPublicHub;
}

fs::path HubClient::defaultDownloadBase() {
    // Only an absolute path is accepted; a relative value is ignored and HOME decides.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        return fs::path(cache) / "murmelo" / "hub";
    }
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the folder is /tmp/.cache/murmelo/hub.
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "murmelo" / "hub";
}

HubClient::HubClient(HubSettings settings)
    : downloadBase_(settings.downloadBase ? *settings.downloadBase : defaultDownloadBase()),
      token_(std::move(settings.token)),
      endpoint_(settings.endpoint && !settings.endpoint->empty() ? *settings.endpoint : defaultEndpoint()),
      offline_(settings.offline), limits_(settings.limits) {
    while (endpoint_.size() > 1 && endpoint_.back() == '/') endpoint_.pop_back();
}

fs::path HubClient::localRepoFolder(const Repo& repo) const {
    // The check must come before the join: an absolute id would replace downloadBase_ instead of
    // extending it.
    checkRepo(repo);
    return downloadBase_ / "models" / fs::path(repo.id);
}

std::vector<std::string> HubClient::listFiles(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs, std::stop_token stop) const {
    checkRepo(repo);
    // Offline the answer comes from the folder on disk. Its path does not contain the revision, so
    // `revision` has no effect on this branch.
    if (offline_) {
        fs::path folder = localRepoFolder(repo);
        std::error_code error;
        if (!fs::is_directory(folder, error)) {
            throw HubError(HubError::Kind::offline, "Repository " + repo.id + " is not available offline");
        }
        return filterByGlobs(localFiles(folder), globs);
    }
    std::vector<std::string> names;
    for (const auto& file : listing(repo, revision, globs, stop)) names.push_back(file.name);
    return names;
}

std::vector<HubClient::ListedFile> HubClient::listing(const Repo& repo, const std::string& revision,
                                                      const std::vector<std::string>& globs,
                                                      std::stop_token stop) const {
    dispatch::checkCancellation(stop);
    // The id keeps its slash as a path separator, while the revision is escaped whole to stay one
    // segment: "refs/pr/1" becomes "refs%2Fpr%2F1".
    std::string url = endpoint_ + "/api/models/" + urlEscape(repo.id, true) + "/revision/" + urlEscape(revision, false);
    ListingReader reader(url);
    Requester(token_, limits_).get(url, reader, stop);

    std::vector<ListedFile> files;
    try {
        auto json = foundation::Json::parse(reader.body);
        for (const auto& sibling : json.at("siblings")) {
            // A missing key or a wrong type throws a JSON exception, which the handler below turns
            // into badResponse; no partial listing is returned.
            ListedFile file{sibling.at("rfilename").get<std::string>(), std::nullopt};
            // The hub gives sizes with some listings; where it does, they bind the download.
            if (auto size = sibling.find("size"); size != sibling.end() && size->is_number_unsigned()) {
                // Capped before the cast: a value above INT64_MAX would turn negative and pass the
                // size limit in snapshot.
                file.size = static_cast<int64_t>(std::min<uint64_t>(size->get<uint64_t>(), INT64_MAX));
            }
            files.push_back(std::move(file));
        }
    } catch (const foundation::Json::exception&) {
        throw HubError(HubError::Kind::badResponse, "Unexpected file listing from " + url);
    }
    fs::path folder = localRepoFolder(repo);
    // Called only for its exceptions. It covers every listed name, also those the globs would
    // drop, so one bad name refuses the whole listing.
    for (const auto& file : files) destinationFor(folder, file.name, repo);
    std::vector<ListedFile> kept;
    for (auto& file : files) {
        // With no globs nothing matches and the result is empty.
        if (std::any_of(globs.begin(), globs.end(), [&](const auto& glob) { return globMatches(glob, file.name); })) {
            kept.push_back(std::move(file));
        }
    }
    return kept;
}

fs::path HubClient::snapshot(const Repo& repo, const std::string& revision, const std::vector<std::string>& globs,
                             const ProgressHandler& progress, std::stop_token stop) const {
    // Also checks the repository id, before anything is requested or created.
    fs::path folder = localRepoFolder(repo);
    Progress state;
    auto report = [&] {
        if (progress) progress(state);
    };

    if (offline_) {
        auto present = listFiles(repo, revision, globs, stop);
        // Only offline is an empty match an error. Online, snapshot creates the folder, reports 0
        // of 0 and returns normally.
        if (present.empty()) {
            throw HubError(HubError::Kind::offline, "No local files of " + repo.id + " match the requested patterns");
        }
        state.totalUnitCount = state.completedUnitCount = static_cast<int64_t>(present.size());
        report();
        return folder;
    }

    auto files = listing(repo, revision, globs, stop);
    std::vector<fs::path> targets;
    // All targets are worked out before the first folder is created, so a refused name leaves the
    // disk untouched.
    for (const auto& file : files) targets.push_back(destinationFor(folder, file.name, repo));

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw HubError(HubError::Kind::file, "Creating " + folder.string() + " failed: " + error.message());

    state.totalUnitCount = static_cast<int64_t>(files.size());
    report();
    Requester requester(token_, limits_);
    // Files are fetched one after another, and one that is already present is fetched again and
    // replaced. If a file fails, those finished before it stay in place.
    for (size_t i = 0; i < files.size(); ++i) {
        dispatch::checkCancellation(stop);
        const fs::path& target = targets[i];
        fs::create_directories(target.parent_path(), error);
        if (error) {
            throw HubError(HubError::Kind::file, "Creating " + target.parent_path().string() + " failed: " + error.message());
        }
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on `"." + std::string&&` at -O3.
        std::string hidden = ".";
        // "model.bin" becomes ".model.bin.XXXXXX.incomplete" in the target's own folder, so the
        // final rename stays within one directory.
        hidden += target.filename().string();
        hidden += ".XXXXXX";
        hidden += kTempSuffix;
        std::string pattern = (target.parent_path() / hidden).string();
        // mkstemps writes the chosen letters into its argument, so it needs a writable buffer
        // ending in NUL. The name is read back from that buffer afterwards.
        std::vector<char> tempName(pattern.begin(), pattern.end());
        tempName.push_back('\0');
        // The suffix length, 11, tells mkstemps where the six X stand: directly before the suffix.
        FileDescriptor fd(::mkstemps(tempName.data(), static_cast<int>(std::strlen(kTempSuffix))));
        if (fd.get() < 0) throw HubError(HubError::Kind::file, systemFailure("mkstemps", errno));
        fs::path tempPath(tempName.data());
        // From here until commit(), every exception, cancellation included, removes the temporary
        // file.
        TempFileGuard guard(tempPath);

        state.currentFileBytes = 0;
        state.currentFileTotal = -1;
        std::string url = endpoint_ + "/" + urlEscape(repo.id, true) + "/resolve/" + urlEscape(revision, false) + "/" +
                          urlEscape(files[i].name, true);
        // A listed size above the limit is refused before the request is sent; FileWriter applies
        // the same limit to the announced length and to the bytes received.
        if (files[i].size && *files[i].size > limits_.maxFileBytes) {
            throw HubError(HubError::Kind::tooLarge, "The download of " + url + " is larger than the limit of " +
                                                         std::to_string(limits_.maxFileBytes) + " bytes");
        }
        // Starts at -1 so that the first report, with 0 bytes, gets through; after that a repeated
        // count is dropped.
        int64_t lastReported = -1;
        FileWriter writer(url, fd.get(), files[i].size, limits_.maxFileBytes, [&](int64_t received, int64_t expected) {
            if (received == lastReported) return;
            lastReported = received;
            state.currentFileBytes = received;
            state.currentFileTotal = expected;
            report();
        });
        requester.get(url, writer, stop);
        // Must come before the rename, or a body cut short would take the target's name.
        writer.checkComplete();

        static_cast<void>(::fchmod(fd.get(), 0644)); // mkstemps creates 0600; cached models are ordinary files
        // The data is synced before the rename, so that after a crash the final name does not
        // stand for contents that had not reached the disk.
        if (::fsync(fd.get()) != 0) throw HubError(HubError::Kind::file, systemFailure("fsync", errno));
        // close() can still report a write error, so its result is checked. The descriptor is
        // released first, because it must not be closed again even when close() fails.
        if (::close(fd.release()) != 0) throw HubError(HubError::Kind::file, systemFailure("close", errno));
        // Replaces an existing target in one step: a reader sees the old file or the complete new
        // one.
        fs::rename(tempPath, target, error);
        if (error) throw HubError(HubError::Kind::file, "Renaming into " + target.string() + " failed: " + error.message());
        // Comes only after the rename succeeded; until then the guard still has a temporary file
        // to remove.
        guard.commit();

        // The byte counts are cleared together with the step to the next file, otherwise
        // fractionCompleted would add the finished file's share a second time.
        state.completedUnitCount = static_cast<int64_t>(i + 1);
        state.currentFileBytes = 0;
        state.currentFileTotal = -1;
        report();
    }
    return folder;
}

} // namespace platform::hub

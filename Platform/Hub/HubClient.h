#pragma once
// Client of a model hub's HTTP interface: lists a repository revision's files, downloads a snapshot
// of the matching files into a local cache and reports where that cache keeps a repository.
//
// Wire form: GET {endpoint}/api/models/{repo}/revision/{revision} answers JSON whose "siblings" hold
// {"rfilename": path}; GET {endpoint}/{repo}/resolve/{revision}/{path} answers the file's bytes.
// Local layout: {downloadBase}/models/{repo id}/{repository-relative path}.
// Transport: Platform/Net (https, or http to this computer). What comes back is bounded: a listing
// of at most 8 MB; each file held to its announced length (Content-Length, and the listing's "size"
// where the hub gives one: a shorter or longer body is refused) and to a size cap; a transfer slower
// than the low-speed limit fails within tens of seconds instead of hanging.
//
// Thread contract: a client holds only its settings; every call is blocking, runs on the caller's
// thread and may run concurrently with others. The progress handler is called on the calling
// thread. The access token is sent in an "Authorization: Bearer" header and never logged or put
// into an error text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::hub {

// A repository on the hub: "owner/name".
struct Repo {
    std::string id;
    // The text used in messages: the repository id.
    const std::string& description() const { return id; }
};

class HubError : public std::runtime_error {
public:
    enum class Kind {
        invalidRepository, // the id or revision cannot name a local folder safely
        unsafePath,        // the hub listed a file that would land outside the repository folder
        network,           // transport failure (no connection, cut transfer, timeout)
        httpStatus,        // the hub answered with a status of 400 or above
        badResponse,       // the listing is not the expected JSON, or a file is not its announced length
        tooLarge,          // the listing or a file is over its bound
        offline,           // offline mode and the local copy does not hold what was asked
        file,              // a local file could not be written or renamed
    };
    HubError(Kind kind, std::string message, long status = 0)
        : std::runtime_error(std::move(message)), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    long status() const { return status_; } // HTTP status for httpStatus, else 0

private:
    Kind kind_;
    long status_;
};

// Progress of one snapshot: files as units; the file in flight counts by its bytes received.
struct Progress {
    int64_t totalUnitCount = 0;     // files to download
    int64_t completedUnitCount = 0; // files finished
    int64_t currentFileBytes = 0;   // bytes of the file in flight received so far
    int64_t currentFileTotal = -1;  // its size when the hub said it, else -1
    double fractionCompleted() const;
    std::string description() const; // "Progress: 1 of 3 files (0.42)"
};

using ProgressHandler = std::function<void(const Progress&)>;

struct HubSettings {
    struct Limits {
        // Larger than any speech model file (the biggest weights are a few GB).
        int64_t maxFileBytes = int64_t(16) << 30;
        // A transfer that stays below this speed for this long has stalled.
        long lowSpeedBytesPerSecond = 1024;
        std::chrono::seconds lowSpeedTime{30};
    };
    std::optional<std::filesystem::path> downloadBase; // absent: defaultDownloadBase()
    std::optional<std::string> token;                  // access token, sent as a bearer token
    std::optional<std::string> endpoint;               // hub address; absent: defaultEndpoint()
    bool useBackgroundSession = false; // accepted for callers that pass it; transfers are always in-process
    bool offline = false;              // answer from the local copy only, never touch the network
    Limits limits;
};

class HubClient {
public:
    explicit HubClient(HubSettings settings = {});

    // The repository-relative paths of the revision's files that match any of the globs
    // (fnmatch, no flags: "*" also crosses "/"), in the hub's order. Offline: the files on disk.
    // Throws HubError; a stop request throws platform::dispatch::CancellationError.
    std::vector<std::string> listFiles(const Repo& repo, const std::string& revision,
                                       const std::vector<std::string>& globs, std::stop_token stop = {}) const;

    // Downloads every matching file into the local copy (each to a temporary name in its folder,
    // renamed into place when complete) and returns the local repository folder. Every listed
    // name is checked before anything is written. Offline: returns the local folder when it holds
    // at least one matching file, else throws HubError::offline.
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision,
                                   const std::vector<std::string>& globs, const ProgressHandler& progress = {},
                                   std::stop_token stop = {}) const;

    // {downloadBase}/models/{repo id}; no network. Throws HubError::invalidRepository for an id
    // that is not "owner/name"-like plain components.
    std::filesystem::path localRepoFolder(const Repo& repo) const;

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::string& endpoint() const { return endpoint_; }
    bool offline() const { return offline_; }

    // The public hub, unless the environment variable MURMELO_HUB_ENDPOINT names another address.
    static std::string defaultEndpoint();
    // $XDG_CACHE_HOME/murmelo/hub, else ~/.cache/murmelo/hub.
    static std::filesystem::path defaultDownloadBase();

private:
    struct ListedFile {
        std::string name;
        std::optional<int64_t> size; // from the listing, when the hub gave one
    };
    std::vector<ListedFile> listing(const Repo& repo, const std::string& revision,
                                    const std::vector<std::string>& globs, std::stop_token stop) const;

    std::filesystem::path downloadBase_;
    std::optional<std::string> token_;
    std::string endpoint_;
    bool offline_;
    HubSettings::Limits limits_;
};

// Helpers shared with the engine and the tests.
// fnmatch with no flags.
bool globMatches(const std::string& pattern, const std::string& text);
// A repository-relative path that stays inside its folder: not empty, not absolute, no backslash,
// no NUL, no empty, "." or ".." component.
bool isSafeRelativePath(const std::string& path);
// Percent-encodes everything but unreserved characters; with keepSlash, "/" stays as it is.
std::string urlEscape(const std::string& text, bool keepSlash);

} // namespace platform::hub

#pragma once
// A model hub served from a local folder on loopback: <root>/<owner>/<name>/... is the repository
// "owner/name" at revision "main". Speaks the two requests the hub client makes:
//   GET /api/models/{repo}/revision/{revision}  -> {"id", "sha", "siblings": [{"rfilename"}]}
//   GET /{repo}/resolve/{revision}/{path}       -> the file's bytes
// Other revisions, missing repositories and missing files answer 404. Hooks let a test replace a
// listing, force a status for a path, cut a file short once, or require a token.
#include "LoopbackHttpServer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub {
public:
    explicit FakeHub(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::string endpoint() const { return server_->baseUrl(); }

    // Writes a file of the repository (creating folders).
    void addFile(const std::string& repo, const std::string& path, const std::string& contents);

    // The listing of this repository names exactly these files instead of the folder's.
    void overrideListing(const std::string& repo, std::vector<std::string> names);
    // Requests whose decoded path is exactly this answer the status (0 removes the rule).
    void failPath(const std::string& requestPath, int status);
    // The next download of this repository file sends only this many bytes, then closes.
    void cutOnce(const std::string& repo, const std::string& path, size_t bytes);
    // Resolve requests answer 302 to http://<host>:<port>/cdn/{repo}/{path}, which serves the file
    // ("localhost" makes the redirect go to another host than the client asked).
    void redirectDownloadsTo(const std::string& host);
    // Requests whose decoded path is exactly this get this answer (misbehaviour: endless or dripping
    // bodies, wrong lengths, huge listings); nullopt removes the rule.
    void answer(const std::string& requestPath, std::optional<HttpResponse> response);
    // Without "Authorization: Bearer <token>", every request answers 401.
    void requireToken(const std::string& token);

    std::vector<HttpRequest> requests() const { return server_->requests(); }
    void clearRequests() { server_->clearRequests(); }
    // Requests for file contents (resolve URLs) since the last clear.
    size_t downloadCount() const;

private:
    HttpResponse handle(const HttpRequest& request);
    HttpResponse listing(const std::string& repo, const std::string& revision);
    HttpResponse file(const std::string& repo, const std::string& revision, const std::string& path);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> listings_;
    std::map<std::string, int> failures_;
    std::map<std::string, HttpResponse> answers_;
    std::map<std::string, size_t> cuts_;
    std::optional<std::string> token_;
    std::optional<std::string> redirectHost_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

} // namespace testsupport

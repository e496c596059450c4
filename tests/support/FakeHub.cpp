/*
 * Serves a local folder over a loopback HTTP server and lets a test bend the replies. Each request
 * enters handle(), which applies the scripted rules first (token, forced status, fixed answer) and
 * then routes by path to a listing, a redirect or a file. File contents are read from disk per
 * request, so a file added later is served too. The rules share one mutex, since a test may change
 * them while the server is in use.
 */
#include "FakeHub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testsupport {

FakeHub::FakeHub(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    // The handler uses the maps and the mutex through this. server_ is the last member declared,
    // so it is built after them and destroyed before them; keep it last.
    server_ = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& request) { return handle(request); });
}

void FakeHub::addFile(const std::string& repo, const std::string& path, const std::string& contents) {
    fs::path target = root_ / repo / path;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << contents;
}

void FakeHub::overrideListing(const std::string& repo, std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    listings_[repo] = std::move(names);
}

void FakeHub::failPath(const std::string& requestPath, int status) {
    std::lock_guard lock(mutex_);
    if (status == 0) failures_.erase(requestPath);
    else failures_[requestPath] = status;
}

void FakeHub::answer(const std::string& requestPath, std::optional<HttpResponse> response) {
    std::lock_guard lock(mutex_);
    if (response) answers_[requestPath] = std::move(*response);
    else answers_.erase(requestPath);
}

void FakeHub::cutOnce(const std::string& repo, const std::string& path, size_t bytes) {
    std::lock_guard lock(mutex_);
    // The newline keeps the two parts apart: "a/b" with "c" and "a" with "b/c" would otherwise be
    // easy to confuse. file() looks up the same key.
    cuts_[repo + "\n" + path] = bytes;
}

void FakeHub::redirectDownloadsTo(const std::string& host) {
    std::lock_guard lock(mutex_);
    redirectHost_ = host;
}

void FakeHub::requireToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    token_ = token;
}

size_t FakeHub::downloadCount() const {
    auto all = requests();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const HttpRequest& r) {
        // A redirected download counts once, because its follow-up request goes to /cdn/ without a
        // resolve segment.
        return r.path.find("/resolve/") != std::string::npos;
    }));
}

HttpResponse FakeHub::handle(const HttpRequest& request) {
    const std::string cdn = "/cdn/";
    bool fromCdn = request.path.rfind(cdn, 0) == 0;
    {
        // The lock must end with this block: listing() and file() lock the same mutex, which is
        // not recursive, so calling them while holding it would deadlock.
        std::lock_guard lock(mutex_);
        // CDN paths need no token, so a client that drops its Authorization header when redirected
        // to another host still gets the file.
        if (token_ && !fromCdn) {
            auto it = request.headers.find("authorization");
            if (it == request.headers.end() || it->second != "Bearer " + *token_) return {401, {}, "unauthorized", {}};
        }
        // A forced status wins over a fixed answer for the same path, and both come before the
        // method check, so they apply to any method.
        if (auto it = failures_.find(request.path); it != failures_.end()) return {it->second, {}, "failure", {}};
        if (auto it = answers_.find(request.path); it != answers_.end()) return it->second;
    }
    if (request.method != "GET") return {400, {}, "bad method", {}};
    if (fromCdn) {
        // /cdn/{owner}/{name}/{path}
        std::string rest = request.path.substr(cdn.size());
        // For /cdn/acme/tiny/onnx/model.bin the rest is "acme/tiny/onnx/model.bin", first is 4 and
        // second is 9, giving repository "acme/tiny" and path "onnx/model.bin".
        size_t first = rest.find('/');
        size_t second = first == std::string::npos ? first : rest.find('/', first + 1);
        if (second == std::string::npos) return {404, {}, "not found", {}};
        return file(rest.substr(0, second), "main", rest.substr(second + 1));
    }
    const std::string api = "/api/models/";
    if (request.path.rfind(api, 0) == 0) {
        std::string rest = request.path.substr(api.size());
        size_t at = rest.rfind("/revision/");
        if (at == std::string::npos) return {404, {}, "not found", {}};
        return listing(rest.substr(0, at), rest.substr(at + std::string("/revision/").size()));
    }
    size_t at = request.path.find("/resolve/");
    if (at == std::string::npos || request.path.size() < 2) return {404, {}, "not found", {}};
    std::string repo = request.path.substr(1, at - 1);
    std::string rest = request.path.substr(at + std::string("/resolve/").size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return {404, {}, "not found", {}};
    std::optional<std::string> redirect;
    {
        std::lock_guard lock(mutex_);
        redirect = redirectHost_;
    }
    if (redirect) {
        // Keep the target's own encoding: /cdn/{owner}/{name}/{path}.
        size_t resolveAt = request.target.find("/resolve/");
        // Drops the resolve segment and the revision: /acme/tiny/resolve/main/a%20b.bin becomes
        // /cdn/acme/tiny/a%20b.bin.
        size_t pathAt = request.target.find('/', resolveAt + std::string("/resolve/").size());
        std::string location = "http://" + *redirect + ":" + std::to_string(server_->port()) + "/cdn" +
                               request.target.substr(0, resolveAt) + request.target.substr(pathAt);
        return {302, {{"Location", location}}, "", {}};
    }
    return file(repo, rest.substr(0, slash), rest.substr(slash + 1));
}

HttpResponse FakeHub::listing(const std::string& repo, const std::string& revision) {
    fs::path folder = root_ / repo;
    if (revision != "main" || !fs::is_directory(folder)) return {404, {}, "{\"error\":\"Repository not found\"}", {}};
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        if (auto it = listings_.find(repo); it != listings_.end()) names = it->second;
    }
    // Scripted names keep their order and are not checked against the disk, so a listing can name
    // a file whose download answers 404.
    if (names.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).generic_string());
        }
        // Directory iteration has no specified order; sorting makes the listing repeatable.
        std::sort(names.begin(), names.end());
    }
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& name : names) siblings.push_back({{"rfilename", name}});
    nlohmann::json body = {{"id", repo}, {"sha", "0123456789abcdef0123456789abcdef01234567"}, {"siblings", siblings}};
    return {200, {{"Content-Type", "application/json"}}, body.dump(), {}};
}

HttpResponse FakeHub::file(const std::string& repo, const std::string& revision, const std::string& path) {
    fs::path target = (root_ / repo / path).lexically_normal();
    // A path that climbs out of the root, such as "../../../x" in "acme/tiny", yields a relative
    // path starting with ".." and answers 404.
    auto rel = target.lexically_relative(root_);
    if (revision != "main" || rel.empty() || *rel.begin() == ".." || !fs::is_regular_file(target)) {
        return {404, {}, "Entry not found", {}};
    }
    std::ifstream in(target, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    HttpResponse response{200, {{"Content-Type", "application/octet-stream"}}, contents.str(), {}};
    std::lock_guard lock(mutex_);
    if (auto it = cuts_.find(repo + "\n" + path); it != cuts_.end()) {
        response.cutAfter = it->second;
        // Erased on first use, so a retry gets the whole file. A 404 returns earlier and leaves
        // the cut in place.
        cuts_.erase(it);
    }
    return response;
}

} // namespace testsupport

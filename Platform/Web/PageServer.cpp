/*
 * Maps an address of the private scheme to a file below one folder and reads it into a response.
 * serve leaves the judging of the address to resolve, which works in stages: the address parts,
 * the unescaped path, the joined path as text, and last the real path with links followed. The
 * order matters, since each stage relies on what the one before let through. The root is the sole
 * state and is fixed by the constructor.
 */
#include "Platform/Web/PageServer.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

namespace platform::web {

namespace fs = std::filesystem;

namespace {

struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Component-wise: `path` lies below `root` and is not `root` itself.
bool strictlyBelow(const fs::path& path, const fs::path& root) {
    // Comparing components keeps "/web2/a" from counting as below "/web", which a text prefix test
    // would accept.
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break; // a trailing "/" on the root
        if (p == path.end() || *p != *r) return false;
    }
    // Something besides an empty component must remain: "/web/" against "/web" is the root itself.
    for (; p != path.end(); ++p)
        if (!p->empty()) return true;
    return false;
}

} // namespace

PageServer::PageServer(const fs::path& root) {
    std::error_code ec;
    // resolve compares this with canonical file paths, so a link left in the root would make files
    // below it look outside. The weak form accepts a folder that does not exist.
    root_ = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) root_ = fs::absolute(root).lexically_normal();
}

std::variant<fs::path, PageError> PageServer::resolve(std::string_view address) const {
    if (address.find('\0') != std::string_view::npos) return PageError::badAddress;
    const std::string text(address);
    char *scheme = nullptr, *userinfo = nullptr, *host = nullptr, *path = nullptr;
    int port = -1;
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &port, &path, nullptr, nullptr,
                     nullptr))
        return PageError::badAddress;
    // Owned from here on, so each return below frees them.
    GString_ schemeHold(scheme), userHold(userinfo), hostHold(host), pathHold(path);
    if (!scheme || lower(scheme) != "mrm-app" || !host || lower(host) != "app" || userinfo || port != -1)
        return PageError::badAddress;

    // NULL for a broken escape, an escaped NUL and an escaped "/".
    GString_ decoded(g_uri_unescape_string(path ? path : "", "/"));
    if (!decoded) return PageError::badAddress;
    std::string rel = decoded.get();
    if (rel.empty() || rel == "/") rel = "/index.html";
    if (rel.front() != '/') return PageError::badAddress;
    rel.erase(0, 1);
    // "//etc/passwd" would replace the root when appended.
    if (fs::path(rel).is_absolute() || rel.empty()) return PageError::notFound;

    // Dot segments are folded as text first: "/css/../a.js" becomes a.js below the root and
    // passes, "/../a.js" falls outside and is refused.
    const fs::path candidate = (root_ / rel).lexically_normal();
    if (!strictlyBelow(candidate, root_)) return PageError::notFound;
    std::error_code ec;
    // Fails for a missing file and follows links, which is why the result is tested against the
    // root again.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !strictlyBelow(real, root_)) return PageError::notFound;
    if (!fs::is_regular_file(real, ec)) return PageError::notFound;
    return real;
}

std::variant<PageResponse, PageError> PageServer::serve(std::string_view address) const {
    auto resolved = resolve(address);
    if (auto* error = std::get_if<PageError>(&resolved)) return *error;
    const auto& file = std::get<fs::path>(resolved);
    std::ifstream in(file, std::ios::binary);
    if (!in) return PageError::notFound;
    PageResponse response;
    // Read whole before the headers are written, so Content-Length counts the bytes actually sent.
    response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return PageError::notFound;
    std::string extension = file.extension().string();
    // The extension comes with its dot: "app.js" gives ".js", which becomes "js" for the table.
    if (!extension.empty()) extension.erase(0, 1);
    response.contentType = mimeType(extension);
    response.headers = {{"Content-Type", response.contentType},
                        {"Content-Length", std::to_string(response.body.size())},
                        {"Cache-Control", "no-cache"}};
    return response;
}

std::string PageServer::mimeType(std::string_view extension) {
    const std::string ext = lower(extension);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "woff2") return "font/woff2";
    return "application/octet-stream";
}

} // namespace platform::web

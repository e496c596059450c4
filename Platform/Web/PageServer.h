#pragma once
// The page server of the private scheme: "mrm-app://app/<path>" answered with a file from below the
// page folder (the bundle's "web" folder), read whole, status 200 with exactly the header fields
// "Content-Type", "Content-Length" and "Cache-Control: no-cache" (a changed folder shows at the next load).
//
// Only that host is served. Refused as a bad address: other schemes, hosts, user or port parts, a NUL,
// an encoded "/" or NUL, broken percent escapes. Refused as not found: absolute paths, paths that climb
// out of the folder (plainly or percent-escaped), symbolic links that lead out of it, the folder itself,
// sub-folders, missing or unreadable files. The empty path and "/" mean "/index.html".
//
// Thread contract: immutable after construction; any thread may call it.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::web {

enum class PageError { badAddress, notFound };

struct PageResponse {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers; // in this order: type, length, cache
    std::string body;
};

class PageServer {
public:
    // The folder need not exist yet; its real path (symbolic links resolved) is taken now.
    explicit PageServer(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    // The real path of the file an address names.
    std::variant<std::filesystem::path, PageError> resolve(std::string_view address) const;
    std::variant<PageResponse, PageError> serve(std::string_view address) const;

    // Content type of a file name extension (without its dot, any case); "application/octet-stream"
    // outside the table.
    static std::string mimeType(std::string_view extension);

private:
    std::filesystem::path root_;
};

} // namespace platform::web

/*
 * Serves addresses from a real folder on disk and checks that nothing outside that folder can be
 * reached, whether by dot segments, escapes, symbolic links or absolute paths. A fixture builds
 * the folder with a readable file just beside it, so a leak would show up as that file's text
 * rather than as a missing file. A helper turns the server's result, a response or an error, into
 * one string that a table can compare. Further tests cover a linked root, the response headers and
 * the type table.
 */
#include "Platform/Web/PageServer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <variant>

using platform::web::PageError;
using platform::web::PageResponse;
using platform::web::PageServer;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// <scratch>/web/{index.html, app.js, css/site.css, sub/, inside -> index.html, out -> ../secret.txt,
// outdir -> ..}, and <scratch>/secret.txt next to the page folder.
struct Bundle {
    // Declared before the page folder's path because members are initialised in this order and
    // that path is built from the scratch folder.
    ScratchFolder scratch;
    fs::path web = scratch / "web";
    Bundle() {
        fs::create_directories(web / "css");
        fs::create_directories(web / "sub");
        ScratchFolder::write(web / "index.html", "<!doctype html>page");
        ScratchFolder::write(web / "app.js", "export {}");
        ScratchFolder::write(web / "css/site.css", "body{}");
        ScratchFolder::write(scratch / "secret.txt", "secret");
        fs::create_symlink("index.html", web / "inside");
        // A relative link target is resolved from the link's own folder, so this one leads from
        // web/out to the secret file beside web.
        fs::create_symlink("../secret.txt", web / "out");
        // Makes web/outdir the scratch folder itself, so outdir/secret.txt names an existing file
        // without any ".." in the address.
        fs::create_symlink("..", web / "outdir");
    }
};

std::string served(const PageServer& server, const std::string& address) {
    auto result = server.serve(address);
    // get_if gives null when the result holds a response, which leaves the body as the answer. An
    // error other than badAddress is reported as "not found"; no file in the fixture has either
    // text as its content, so a row cannot match by accident.
    if (auto* error = std::get_if<PageError>(&result))
        return *error == PageError::badAddress ? "bad address" : "not found";
    return std::get<PageResponse>(result).body;
}

} // namespace

TEST(PageServer, ServesOnlyFilesBelowThePageFolder) {
    Bundle bundle;
    PageServer server(bundle.web);
    const std::string page = "<!doctype html>page";
    struct Case {
        const char* address;
        std::string expected;
    } cases[] = {
        {"mrm-app://app/index.html", page},
        {"mrm-app://app/", page},
        {"mrm-app://app", page},
        {"mrm-app://app/#captions", page},
        {"mrm-app://app/index.html?x=1#callout", page},
        {"MRM-APP://APP/index.html", page},
        {"mrm-app://app/app.js", "export {}"},
        {"mrm-app://app/css/site.css", "body{}"},
        {"mrm-app://app/css/../index.html", page}, // climbs and comes back
        {"mrm-app://app/%69ndex.html", page},
        {"mrm-app://app/inside", page}, // a link that stays inside
        // Climbing out, plainly and escaped, to a file that exists next to the folder.
        {"mrm-app://app/../secret.txt", "not found"},
        {"mrm-app://app/%2e%2e/secret.txt", "not found"},
        {"mrm-app://app/css/%2E%2E/%2e%2e/secret.txt", "not found"},
        {"mrm-app://app/..%2Fsecret.txt", "bad address"}, // an escaped "/"
        {"mrm-app://app/index.html%00.png", "bad address"},
        {"mrm-app://app/%zz", "bad address"},
        // Links out of the folder.
        {"mrm-app://app/out", "not found"},
        {"mrm-app://app/outdir/secret.txt", "not found"},
        // Absolute paths.
        {"mrm-app://app//etc/passwd", "not found"},
        {"mrm-app://app/%2Fetc/passwd", "bad address"},
        // The folder itself, sub-folders, missing files.
        {"mrm-app://app/.", "not found"},
        {"mrm-app://app/sub", "not found"},
        {"mrm-app://app/sub/", "not found"},
        {"mrm-app://app/missing.html", "not found"},
        // Other hosts, schemes, user or port parts, no address.
        {"mrm-app://evil/index.html", "bad address"},
        {"mrm-app://user@app/index.html", "bad address"},
        {"mrm-app://app:8080/index.html", "bad address"},
        {"file:///etc/hostname", "bad address"},
        {"https://app/index.html", "bad address"},
        {"", "bad address"},
        {"index.html", "bad address"},
    };
    for (const auto& c : cases) EXPECT_EQ(served(server, c.address), c.expected) << c.address;
    // The explicit length keeps what follows the raw NUL after the first 24 characters. Built from
    // the bare literal, the string would end at index.html and be a valid address.
    EXPECT_EQ(served(server, std::string("mrm-app://app/index.html\0.png", 30)), "bad address");
}

TEST(PageServer, ARootThatIsALinkServesItsTarget) {
    Bundle bundle;
    fs::create_directory_symlink(bundle.web, bundle.scratch / "link");
    PageServer server(bundle.scratch / "link");
    EXPECT_EQ(served(server, "mrm-app://app/css/site.css"), "body{}");
    // With a linked root the border is still that of the real folder: files below it are served,
    // while a link leading out of it is not.
    EXPECT_EQ(served(server, "mrm-app://app/out"), "not found");
    // A page folder that does not exist serves nothing.
    PageServer none(bundle.scratch / "none");
    // Constructing a server on a missing folder is allowed; the failure shows up per request.
    EXPECT_EQ(served(none, "mrm-app://app/index.html"), "not found");
}

TEST(PageServer, ResponseCarriesTypeLengthAndNoCache) {
    Bundle bundle;
    // The length of 7 is needed because the content has a NUL in the middle: one byte, "PNG", the
    // NUL, then CR and LF. The upper-case name also sends the type lookup through its case
    // handling.
    ScratchFolder::write(bundle.web / "LOGO.PNG", std::string("\x89PNG\0\r\n", 7));
    PageServer server(bundle.web);
    auto result = server.serve("mrm-app://app/LOGO.PNG");
    // Stops the test here on an error, since std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<PageResponse>(result));
    const auto& response = std::get<PageResponse>(result);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), 7u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Compared as a list, so the order of the headers is part of the expectation.
    EXPECT_EQ(response.headers,
              (Headers{{"Content-Type", "image/png"}, {"Content-Length", "7"}, {"Cache-Control", "no-cache"}}));
}

TEST(PageServer, MimeTable) {
    struct Case {
        const char* extension;
        const char* type;
    } cases[] = {
        {"html", "text/html; charset=utf-8"},  {"HTML", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
        {"svg", "image/svg+xml"},              {"Png", "image/png"},
        {"woff2", "font/woff2"},               {"htm", "application/octet-stream"},
        {"ico", "application/octet-stream"},   {"jpg", "application/octet-stream"},
        {"woff", "application/octet-stream"},  {"", "application/octet-stream"},
    };
    // Extensions are passed without a dot and match in either case. Those not in the table, even
    // common ones such as jpg and htm, and the empty one fall back to application/octet-stream.
    for (const auto& c : cases) EXPECT_EQ(PageServer::mimeType(c.extension), c.type) << c.extension;
}

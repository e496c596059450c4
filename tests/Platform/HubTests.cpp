/*
 * Drives HubClient over HTTP against a fake hub on the local machine and judges it by the errors
 * it throws, the requests the hub recorded and the files left on disk. A snapshot first asks for
 * the listing of a revision, then fetches each matching file into a folder below the cache. Tests
 * of the fixture start with the same served files and their own scratch folder, then change the
 * hub's answers to provoke a failure. Clients are built anew from settings, so what one hands to
 * the next passes through the cache folder. The remaining tests check the path, glob and escaping
 * helpers and the default limits directly.
 */
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Hub/HubClient.h"
#include "Platform/Log/Log.h"
#include "support/FakeHub.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using platform::hub::HubClient;
using platform::hub::HubError;
using platform::hub::HubSettings;
using platform::hub::Progress;
using platform::hub::Repo;
using testsupport::filesUnder;

namespace {

// Reads the bytes unchanged. A file that can't be opened gives an empty string and no error, so
// compare the result with content that isn't empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives each test a running hub with one repository of four files. The folder names
// openai_whisper-base and openai_whisper-base.en differ only in their ending, so a glob that is
// too loose shows up.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per process: several checkouts may run this suite at the same time.
        scratch = fs::path(::testing::TempDir()) / ("hub-tests-" + std::to_string(::getpid())) / info->name();
        // Process ids are reused, so a folder of the same name may remain from a run that ended
        // early.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        // The hub gets a folder beside the cache, so looking below base shows nothing of what it
        // serves.
        hub = std::make_unique<testsupport::FakeHub>(scratch / "served");
        hub->addFile("owner/models", "openai_whisper-base/AudioEncoder.mlmodelc/weights.bin", std::string(70000, 'w'));
        hub->addFile("owner/models", "openai_whisper-base/config.json", "{\"a\":1}");
        hub->addFile("owner/models", "openai_whisper-base.en/config.json", "{\"b\":2}");
        hub->addFile("owner/models", "config.json", "{\"name\":\"x\"}");
        // Only named here; creating it is left to the client.
        base = scratch / "cache";
    }

    void TearDown() override {
        // The hub goes first, before the folder it was given is deleted.
        hub.reset();
        // With an error code the removal doesn't throw, so a failed cleanup can't fail the test.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // Each call builds a new client on the same cache folder and hub. Offline clients get the
    // endpoint too, so a request they made by mistake would be recorded.
    HubClient client(bool offline = false, std::optional<std::string> token = std::nullopt) const {
        HubSettings settings;
        settings.downloadBase = base;
        settings.endpoint = hub->endpoint();
        settings.token = std::move(token);
        settings.offline = offline;
        return HubClient(settings);
    }

    fs::path scratch;
    fs::path base;
    std::unique_ptr<testsupport::FakeHub> hub;
    const Repo repo{"owner/models"};
};

TEST_F(HubTest, ListsTheRevisionsFilesMatchingAnyGlob) {
    auto hubClient = client();
    // The star crosses slashes, but "base/" must appear as written, which leaves out
    // openai_whisper-base.en.
    EXPECT_EQ(hubClient.listFiles(repo, "main", {"*base/*"}),
              (std::vector<std::string>{"openai_whisper-base/AudioEncoder.mlmodelc/weights.bin",
                                        "openai_whisper-base/config.json"}));
    // A glob has to match the whole path, so a plain name finds the file at the top and not those
    // in subfolders.
    EXPECT_EQ(hubClient.listFiles(repo, "main", {"config.json"}), std::vector<std::string>{"config.json"});
    EXPECT_EQ(hubClient.listFiles(repo, "main", {"config.json", "*.en/*"}),
              (std::vector<std::string>{"config.json", "openai_whisper-base.en/config.json"}));
    EXPECT_EQ(hubClient.listFiles(repo, "main", {"*"}).size(), 4u);
    // An empty list of globs selects nothing rather than everything.
    EXPECT_TRUE(hubClient.listFiles(repo, "main", {}).empty());
    EXPECT_EQ(hub->requests().back().target, "/api/models/owner/models/revision/main");
}

TEST_F(HubTest, EscapesRepositoryAndRevisionInUrls) {
    hub->clearRequests();
    // The repository doesn't exist, so the call fails; what counts is the address it asked for.
    // The slash in the repository id separates two path segments and stays, while the one in the
    // revision belongs to a single segment and becomes %2F.
    EXPECT_THROW(client().listFiles(Repo{"own er/na#me"}, "refs/pr 1", {"*"}), HubError);
    ASSERT_EQ(hub->requests().size(), 1u);
    EXPECT_EQ(hub->requests()[0].target, "/api/models/own%20er/na%23me/revision/refs%2Fpr%201");
}

TEST_F(HubTest, SnapshotDownloadsMatchingFilesIntoTheRepositoryFolderWithProgress) {
    std::vector<Progress> reports;
    fs::path folder = client().snapshot(repo, "main", {"*base/*"}, [&](const Progress& p) { reports.push_back(p); });

    EXPECT_EQ(folder, base / "models" / "owner" / "models");
    // The folder follows from the settings and the repository id alone, so a client that
    // downloaded nothing gives the same one.
    EXPECT_EQ(client().localRepoFolder(repo), folder);
    EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{"openai_whisper-base/AudioEncoder.mlmodelc/weights.bin",
                                                            "openai_whisper-base/config.json"}));
    EXPECT_EQ(readFile(folder / "openai_whisper-base/AudioEncoder.mlmodelc/weights.bin"), std::string(70000, 'w'));

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().completedUnitCount, 0);
    EXPECT_EQ(reports.back().completedUnitCount, 2);
    EXPECT_EQ(reports.back().totalUnitCount, 2);
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
    // The fraction must not fall back when one file ends and the next begins.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted(), reports[i - 1].fractionCompleted()) << reports[i].description();
    }
    EXPECT_EQ(reports.back().description(), "Progress: 2 of 2 files (1.00)");
}

TEST_F(HubTest, HttpAndTransportFailuresAreClearErrorsAndWriteNothing) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        Repo repo;
        std::string revision;
        HubError::Kind kind;
        long status;
    };
    // The failing listing comes last because the failure stays set on the hub until the same path
    // is given status 0 below.
    std::vector<Case> cases = {
        {"missing repository", [] {}, Repo{"owner/absent"}, "main", HubError::Kind::httpStatus, 404},
        {"unknown revision", [] {}, Repo{"owner/models"}, "dev", HubError::Kind::httpStatus, 404},
        {"listing server error", [&] { hub->failPath("/api/models/owner/models/revision/main", 500); },
         Repo{"owner/models"}, "main", HubError::Kind::httpStatus, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            client().snapshot(c.repo, c.revision, {"*"});
            ADD_FAILURE() << "no error";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_NE(std::string(error.what()).find("HTTP status " + std::to_string(c.status)), std::string::npos)
                << error.what();
        }
        // When the listing fails, the cache must hold no files at all.
        EXPECT_TRUE(filesUnder(base).empty());
    }

    // A listed file that the hub then cannot serve.
    hub->failPath("/api/models/owner/models/revision/main", 0);
    // The hub has no gone.bin, so the listing succeeds and the download of that file gets the 404.
    hub->overrideListing("owner/models", {"config.json", "gone.bin"});
    try {
        client().snapshot(repo, "main", {"*"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_NE(std::string(error.what()).find("/owner/models/resolve/main/gone.bin"), std::string::npos);
    }
    // Files that arrived whole before the failure stay; only the failing one is absent.
    EXPECT_EQ(filesUnder(base / "models/owner/models"), std::vector<std::string>{"config.json"});

    // Nobody listening.
    std::string closedEndpoint;
    {
        // The server lives just for this block: it yields an address that was in use, and once it
        // is destroyed a connection there finds no listener.
        testsupport::LoopbackHttpServer gone([](const testsupport::HttpRequest&) { return testsupport::HttpResponse{}; });
        closedEndpoint = gone.baseUrl();
    }
    HubSettings settings;
    settings.downloadBase = base;
    settings.endpoint = closedEndpoint;
    try {
        HubClient(settings).listFiles(repo, "main", {"*"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        // No response came, so there is no HTTP status to check, only the kind.
        EXPECT_EQ(error.kind(), HubError::Kind::network);
    }
}

TEST_F(HubTest, CutDownloadLeavesNoFileAndARetrySucceeds) {
    // The connection drops after 1000 of the 70000 bytes, for one request only. This file comes
    // first in the listing, so the failure also keeps config.json from being fetched.
    hub->cutOnce("owner/models", "openai_whisper-base/AudioEncoder.mlmodelc/weights.bin", 1000);
    try {
        client().snapshot(repo, "main", {"*base/*"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::network) << error.what();
    }
    fs::path folder = base / "models/owner/models";
    // No partial file under its own name, and no temporary left behind.
    EXPECT_EQ(filesUnder(folder), std::vector<std::string>{});
    // Offline, the client looks at the disk alone, so this would succeed if the cut file counted
    // as downloaded.
    EXPECT_THROW(client(true).snapshot(repo, "main", {"*weights.bin"}), HubError);

    // The cut is used up, so the same call now gets the whole file.
    client().snapshot(repo, "main", {"*base/*"});
    EXPECT_EQ(readFile(folder / "openai_whisper-base/AudioEncoder.mlmodelc/weights.bin"), std::string(70000, 'w'));
}

TEST_F(HubTest, OfflineAnswersFromDiskOnly) {
    EXPECT_EQ(client(true).localRepoFolder(repo), base / "models/owner/models");
    try {
        // With nothing on disk, an offline snapshot has to fail and not return an empty folder as
        // a success.
        client(true).snapshot(repo, "main", {"*"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::offline);
    }
    // Leaves out openai_whisper-base.en on purpose; the last offline snapshot below needs a file
    // that is not on disk.
    client().snapshot(repo, "main", {"*base/*", "config.json"});
    // A leftover temporary of an interrupted run is not a file of the repository.
    std::ofstream(base / "models/owner/models/.config.json.abc123.incomplete") << "partial";
    // Cleared after the download, so that any request found at the end was made by the offline
    // client.
    hub->clearRequests();

    auto offline = client(true);
    EXPECT_EQ(offline.listFiles(repo, "main", {"*.json"}),
              (std::vector<std::string>{"config.json", "openai_whisper-base/config.json"}));
    std::vector<Progress> reports;
    EXPECT_EQ(offline.snapshot(repo, "main", {"*base/*"}, [&](const Progress& p) { reports.push_back(p); }),
              base / "models/owner/models");
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);
    EXPECT_THROW(offline.snapshot(repo, "main", {"*.en/*"}), HubError); // never downloaded
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(HubTest, RefusesListedNamesThatLeaveTheRepositoryFolder) {
    // Covers steps to the parent folder, an absolute path, backslashes as separators, empty and
    // single-dot segments and the empty name. "a/../../escape.bin" enters one folder and leaves
    // two, so looking only at the start of a name would not catch it.
    const std::vector<std::string> hostile = {"../escape.bin",  "../../escape.bin", "/tmp/escape.bin",
                                              "a/../../escape.bin", "a\\..\\escape.bin", "a//b",
                                              "./a",            "a/.",              ""};
    // With a/b really there, a client that tidied "a//b" into "a/b" would download it without an
    // error.
    hub->addFile("owner/models", "a/b", "x");
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        // The good name stands first, so a client that checked names one by one while downloading
        // would already have written config.json.
        hub->overrideListing("owner/models", {"config.json", name});
        // The first round only lists and the second downloads; both must refuse the name.
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0) client().listFiles(repo, "main", {"*"});
                else client().snapshot(repo, "main", {"*"});
                ADD_FAILURE() << "no error";
            } catch (const HubError& error) {
                EXPECT_EQ(error.kind(), HubError::Kind::unsafePath);
            }
        }
        EXPECT_TRUE(filesUnder(base).empty()); // nothing written, not even the safe file
        // The repository folder is base/models/owner/models, so "../../escape.bin" would land at
        // base/models/escape.bin. These checks look at the places outside and inside the cache by
        // name.
        EXPECT_FALSE(fs::exists(scratch / "escape.bin"));
        EXPECT_FALSE(fs::exists(base / "escape.bin"));
        EXPECT_FALSE(fs::exists(base / "models" / "escape.bin"));
    }
    // The repository id becomes part of a path as well, so it is held to the same rules before a
    // folder is returned.
    for (const char* id : {"../x", "/abs/x", "a/../../x", "a\\b", ""}) {
        EXPECT_THROW(client().localRepoFolder(Repo{id}), HubError) << id;
    }
}

TEST_F(HubTest, TokenTravelsAsBearerHeaderAndNeverInLogsOrErrors) {
    struct CapturingSink : platform::log::Sink {
        void write(platform::log::Level, std::string_view, std::string_view, std::string_view message) override {
            // Guards the list in case messages arrive from several threads at once.
            std::lock_guard lock(mutex);
            // Copies the text, since the view need not outlive the call.
            lines.emplace_back(message);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto sink = std::make_shared<CapturingSink>();
    // Installed before the first request, so messages from the whole exchange are captured.
    platform::log::setSink(sink);
    const std::string token = "hf_secretTOKEN123";
    hub->requireToken(token);

    EXPECT_NO_THROW(client(false, token).snapshot(repo, "main", {"config.json"}));
    std::vector<std::string> errors;
    // The wrong token contains the right one, so a search for the right one finds either of them
    // in a message. The second round sends no token.
    for (auto wrong : {std::optional<std::string>("wrong-" + token), std::optional<std::string>()}) {
        try {
            client(false, wrong).snapshot(repo, "main", {"*"});
            ADD_FAILURE() << "no error";
        } catch (const HubError& error) {
            EXPECT_EQ(error.status(), 401);
            errors.push_back(error.what());
        }
    }
    // The listing still works, so this error comes from the download step. It relies on an online
    // snapshot asking for config.json again although the first one already stored it.
    hub->failPath("/owner/models/resolve/main/config.json", 500);
    try {
        client(false, token).snapshot(repo, "main", {"config.json"});
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        errors.push_back(error.what());
    }
    // The sink must be out of use before its lines are read below without the lock.
    platform::log::setSink(nullptr);

    for (const auto& request : hub->requests()) {
        // The round without a token sends no such header, so those requests are passed over.
        if (request.headers.count("authorization")) {
            EXPECT_TRUE(request.headers.at("authorization") == "Bearer " + token ||
                        request.headers.at("authorization") == "Bearer wrong-" + token);
        }
    }
    // The first request recorded belongs to the snapshot with the right token, which proves the
    // header was sent at all.
    EXPECT_EQ(hub->requests().front().headers.at("authorization"), "Bearer " + token);
    for (const auto& text : errors) EXPECT_EQ(text.find(token), std::string::npos) << text;
    for (const auto& line : sink->lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(HubTest, StopRequestCancelsAndLeavesNoPartialFile) {
    std::stop_source before;
    before.request_stop();
    // Stopping before the start must end in cancellation as well, not in a finished download.
    EXPECT_THROW(client().snapshot(repo, "main", {"*"}, {}, before.get_token()), platform::dispatch::CancellationError);

    std::stop_source during;
    auto handler = [&](const Progress& p) {
        // Asking for the stop from inside the progress handler, once bytes have arrived, puts it
        // in the middle of a file without relying on timing.
        if (p.currentFileBytes > 0) during.request_stop();
    };
    EXPECT_THROW(client().snapshot(repo, "main", {"*weights.bin"}, handler, during.get_token()),
                 platform::dispatch::CancellationError);
    // Checked after both calls, so it covers the stop before the start and the one during the
    // transfer.
    EXPECT_TRUE(filesUnder(base).empty());
}

TEST(HubHelpers, GlobsSafePathsAndEscaping) {
    using platform::hub::globMatches;
    using platform::hub::isSafeRelativePath;
    using platform::hub::urlEscape;
    struct GlobCase {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const auto& c : std::vector<GlobCase>{{"*base/*", "x/base/a", true},
                                               {"*base/*", "base", false},
                                               {"*base/*", "ybase/b/c", true},
                                               {"*tiny/*", "openai_whisper-tiny.en/a", false},
                                               {"*", ".hidden/x", true},
                                               {"Config.json", "config.json", false}}) {
        EXPECT_EQ(globMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    }
    // Two dots are fine inside a longer name: "..a" and "a..b" are ordinary names, and only a
    // whole segment of ".." leads to the parent.
    for (const char* good : {"a", "a/b.c", "openai_whisper-base/AudioEncoder.mlmodelc/weights/weight.bin", "..a", "a..b"}) {
        EXPECT_TRUE(isSafeRelativePath(good)) << good;
    }
    // The second argument tells whether slashes are kept as separators or escaped to %2F.
    EXPECT_EQ(urlEscape("openai/whisper-base.en", true), "openai/whisper-base.en");
    EXPECT_EQ(urlEscape("a b/c?d#e", true), "a%20b/c%3Fd%23e");
    EXPECT_EQ(urlEscape("refs/pr/1", false), "refs%2Fpr%2F1");
}

} // namespace

namespace {

TEST_F(HubTest, FollowsRedirectsToFileStorageWithoutTheToken) {
    const std::string token = "hf_secretTOKEN123";
    hub->requireToken(token);
    hub->redirectDownloadsTo("localhost"); // another host than 127.0.0.1
    fs::path folder = client(false, token).snapshot(repo, "main", {"*base/*"});
    EXPECT_EQ(readFile(folder / "openai_whisper-base/config.json"), "{\"a\":1}");

    size_t fromStorage = 0;
    for (const auto& request : hub->requests()) {
        // Finding the prefix at position 0 means the path starts with it; other requests went to
        // the hub itself and may carry the token.
        if (request.path.rfind("/cdn/", 0) != 0) continue;
        ++fromStorage;
        EXPECT_EQ(request.headers.count("authorization"), 0u) << request.target;
        // The Host header shows that the client really turned to the other host.
        EXPECT_EQ(request.headers.at("host").rfind("localhost:", 0), 0u);
    }
    // One for each matching file. Without this count the loop would also pass if no redirect had
    // been followed.
    EXPECT_EQ(fromStorage, 2u);
}

TEST_F(HubTest, ProgressHandlerFailureStopsTheSnapshotWithItsOwnError) {
    auto handler = [](const Progress& p) {
        if (p.currentFileBytes > 0) throw std::runtime_error("handler gave up");
    };
    try {
        client().snapshot(repo, "main", {"*weights.bin"}, handler);
        ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
        // HubError is caught first, so a handler's error wrapped in one fails the test even if
        // HubError is itself a runtime_error.
        ADD_FAILURE() << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "handler gave up");
    }
    // A file abandoned because of the handler is cleaned up like one that was cut.
    EXPECT_TRUE(filesUnder(base).empty());
}

} // namespace

namespace {

// A hub that misbehaves: every case ends in a clear error naming the address, no file left behind,
// no hang and no unbounded memory.
TEST_F(HubTest, MisbehavingHubIsRefusedWithinItsBounds) {
    const std::string listingPath = "/api/models/owner/models/revision/main";
    const std::string filePath = "/owner/models/resolve/main/openai_whisper-base/config.json";
    // Builds a listing that states a size for config.json. The file as served is {"a":1}, 7 bytes,
    // so 7 agrees with it and other values contradict it.
    auto listingWithSize = [](int64_t size) {
        nlohmann::json body = {{"siblings", {{{"rfilename", "openai_whisper-base/config.json"}, {"size", size}}}}};
        return testsupport::HttpResponse{200, {}, body.dump(), {}};
    };
    auto endless = [] {
        testsupport::HttpResponse response;
        // Returning true promises more, so this body never ends, and no length is announced.
        response.stream = [](std::string& piece) {
            piece.assign(65536, 'e');
            return true;
        };
        return response;
    };
    auto shortStream = [] {
        testsupport::HttpResponse response;
        response.stream = [](std::string& piece) {
            // Sends 4 of the 7 bytes and ends.
            piece = "{\"a\"";
            return false; // closes without announcing a length
        };
        return response;
    };
    auto drip = [] {
        testsupport::HttpResponse response;
        response.headers = {{"Content-Length", "7"}};
        response.stream = [](std::string& piece) {
            // One byte every 250 ms is 4 bytes a second, far below the limit of 100 set below. All
            // 7 bytes would take 1.75 s, longer than the 1 s allowed for the drip.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            piece = "{";
            return true;
        };
        return response;
    };
    struct Case {
        std::string name;
        std::optional<testsupport::HttpResponse> listing;
        std::optional<testsupport::HttpResponse> file;
        HubError::Kind kind;
        std::string named; // the address the message names
    };
    // Where an answer is nullopt the hub replies as usual. The same endless body is tooLarge if
    // only the cap stops it, but badResponse if the listing gave a size that it passes. The huge
    // listing is 9 MiB of spaces inside valid JSON, so its size is the only reason to refuse it.
    const std::vector<Case> cases = {
        {"endless body without a length", std::nullopt, endless(), HubError::Kind::tooLarge, filePath},
        {"endless body past the listed size", listingWithSize(7), endless(), HubError::Kind::badResponse, filePath},
        {"length announced against the listing", listingWithSize(3), std::nullopt, HubError::Kind::badResponse, filePath},
        {"listed size over the cap", listingWithSize(int64_t(1) << 40), std::nullopt, HubError::Kind::tooLarge, filePath},
        {"body closed short of the listed size", listingWithSize(7), shortStream(), HubError::Kind::badResponse,
         filePath},
        {"body closed short of its Content-Length", std::nullopt,
         testsupport::HttpResponse{200, {{"Content-Length", "70"}}, "{\"a\":1}", {}}, HubError::Kind::network, filePath},
        {"huge listing", testsupport::HttpResponse{200, {}, "{\"siblings\":[" + std::string(9u << 20, ' ') + "]}", {}},
         std::nullopt, HubError::Kind::tooLarge, listingPath},
        {"listing that is not JSON", testsupport::HttpResponse{200, {}, "<html>", {}}, std::nullopt,
         HubError::Kind::badResponse, listingPath},
        {"drip of a few bytes a second", std::nullopt, drip(), HubError::Kind::network, filePath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers are set in every round, so nullopt also removes what the round before left
        // behind.
        hub->answer(listingPath, c.listing);
        hub->answer(filePath, c.file);
        HubSettings settings;
        settings.downloadBase = base;
        settings.endpoint = hub->endpoint();
        // A cap of 1 MiB is reached after 16 pieces of 65536 bytes, so the endless body is refused
        // quickly.
        settings.limits.maxFileBytes = 1 << 20;
        settings.limits.lowSpeedBytesPerSecond = 100;
        // Only the drip is meant to trip the low-speed limit: on a loaded machine a second without
        // progress can happen to any of the others.
        const bool drip = c.name.rfind("drip", 0) == 0;
        settings.limits.lowSpeedTime = drip ? std::chrono::seconds(1) : std::chrono::seconds(15);
        auto started = std::chrono::steady_clock::now();
        try {
            HubClient(settings).snapshot(repo, "main", {"openai_whisper-base/config.json"});
            ADD_FAILURE() << "no error";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
        // Leaves room above the longest low-speed time of 15 s, so a case that ends by that limit
        // still fits.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_TRUE(filesUnder(base).empty());
    }

    // The same file, well served, after all that.
    hub->answer(listingPath, listingWithSize(7));
    // Back to the stored file, whose 7 bytes agree with the size in the listing.
    hub->answer(filePath, std::nullopt);
    fs::path folder = client().snapshot(repo, "main", {"openai_whisper-base/config.json"});
    EXPECT_EQ(readFile(folder / "openai_whisper-base/config.json"), "{\"a\":1}");
}

TEST(HubSettingsDefaults, CapExceedsModelFilesAndStallsFailWithinTensOfSeconds) {
    HubSettings::Limits limits;
    // 8 GiB. The cast comes before the shift because the value doesn't fit a 32-bit int.
    EXPECT_GE(limits.maxFileBytes, int64_t(8) << 30);
    // No transfer is slower than 0 bytes a second, so a limit of zero could not catch a stall.
    EXPECT_GT(limits.lowSpeedBytesPerSecond, 0);
    // Too short a time would fail downloads over a brief pause; too long a one would leave the
    // user waiting on a dead connection.
    EXPECT_GE(limits.lowSpeedTime, std::chrono::seconds(10));
    EXPECT_LE(limits.lowSpeedTime, std::chrono::seconds(60));
}

} // namespace

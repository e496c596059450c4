/*
 * Decides from a path or URI whether a file is worth queueing, and gathers the facts the queue
 * needs about it. quickCheck and isSupported go by metadata and the name, while inspect resolves
 * links, takes the fingerprint and then probes the media. The order in inspect matters: the path
 * is resolved first because fingerprintRead refuses links, and the cheaper checks come before the
 * probe. System calls that fail throw std::system_error, refusals by content throw FileError, and
 * reportedError folds both into a FileError.
 */
#include "Murmelo/Files/FileIntake.h"

#include "MurmeloCore/Files/FileFingerprint.h"
#include "MurmeloCore/Files/FileNames.h"
#include "Platform/Media/MediaProbe.h"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <unistd.h>

namespace murmelo {

namespace {

// Reads errno, so it must be called straight after the failed call, before anything else can
// change it.
std::system_error systemError(const char* call) { return std::system_error(errno, std::generic_category(), call); }

std::string lastComponent(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads [start, end) at its offset; a short block when the file shrank.
std::string readRange(int fd, FileFingerprint::Range range) {
    // An empty or reversed range gives an empty block, which also keeps the subtraction below from
    // turning into a huge size.
    std::string block;
    if (range.second <= range.first) return block;
    block.resize(static_cast<size_t>(range.second - range.first));
    size_t got = 0;
    while (got < block.size()) {
        // pread may return fewer bytes than asked for, so the loop goes on from what it has. It
        // takes an explicit offset and leaves the descriptor's position alone.
        ssize_t n = ::pread(fd, block.data() + got, block.size() - got, range.first + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError("pread");
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    block.resize(got);
    return block;
}

// Closes the descriptor on every way out, including the throws after the open. It must not be
// copied, or the same descriptor would be closed twice.
struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

struct Read {
    std::int64_t bytes;
    std::chrono::system_clock::time_point mtime;
    std::string fingerprint;
};

// Checks the path with lstat before opening it, so that a device or FIFO is refused unopened, and
// checks the opened file again afterwards. The name goes into the fingerprint, so the same bytes
// can be fingerprinted under the name they were dropped with.
Read fingerprintRead(const std::string& path, const std::string& name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw systemError("lstat");
    if (!S_ISREG(st.st_mode)) throw FileFingerprint::Failure();
    // Kernel files look regular but are made up as they are read (and some never end).
    struct statfs fsInfo {};
    if (::statfs(path.c_str(), &fsInfo) != 0) throw systemError("statfs");
    if (fsInfo.f_type == PROC_SUPER_MAGIC || fsInfo.f_type == SYSFS_MAGIC) throw FileFingerprint::Failure();
    auto ms = FileFingerprint::mtimeMs(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (!ms) throw FileFingerprint::Failure();
    // O_NOFOLLOW and O_NONBLOCK: a link or FIFO swapped in after lstat neither redirects nor blocks the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw systemError("open");
    Fd guard{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) throw systemError("fstat");
    // The path could point to another file by the time it is opened. Inode and device together
    // identify a file, so a mismatch means that the size and time taken by lstat belong to
    // something else.
    if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        throw FileFingerprint::Failure();
    std::int64_t size = st.st_size;
    auto [head, tail] = FileFingerprint::ranges(size);
    std::string headBytes = readRange(fd, head);
    std::string tailBytes = readRange(fd, tail);
    using namespace std::chrono;
    auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                                 nanoseconds(st.st_mtim.tv_nsec)));
    return {size, mtime, fileFingerprint(name, size, *ms, headBytes, tailBytes)};
}

// The link's target when the path is a symbolic link; the path itself otherwise.
std::string resolved(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw systemError("lstat");
    if (!S_ISLNK(st.st_mode)) return path;
    // realpath allocates its result with malloc when given no buffer, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) throw systemError("realpath");
    return real.get();
}

} // namespace

std::string fileFingerprint(const std::string& path, const std::optional<std::string>& name) {
    return fingerprintRead(path, name.value_or(lastComponent(path))).fingerprint;
}

namespace FileIntake {

std::optional<std::string> pathURL(const std::string& url) {
    if (url.empty()) return std::nullopt;
    // An absolute path is taken as it stands before any URI parsing, so a colon or percent sign in
    // it keeps its plain meaning.
    if (url.front() == '/') return url;
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return url; // a relative path
    g_free(scheme);
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, &error);
    if (!path) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string out(path);
    g_free(path);
    return out;
}

// Follows a link to learn the kind of its target, but applies the name refusal to the last
// component of the path as given.
bool isSupported(const std::string& url) {
    auto path = pathURL(url);
    if (!path) return false;
    GFile* file = g_file_new_for_path(path->c_str());
    GError* error = nullptr;
    // The fast content type comes from the name alone; links are followed to their target's kind.
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    g_object_unref(file);
    if (!info) {
        g_clear_error(&error);
        return false;
    }
    bool ok = false;
    if (g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR) {
        const char* type = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE);
        if (type) {
            gchar* mime = g_content_type_get_mime_type(type);
            std::string m = mime ? mime : type;
            g_free(mime);
            // rfind with position 0 is a prefix test, so "audio/mpeg" passes and
            // "application/audio/" does not.
            ok = (m.rfind("audio/", 0) == 0 || m.rfind("video/", 0) == 0) &&
                 !FileFormats::refusedByName(lastComponent(*path));
        }
    }
    g_object_unref(info);
    return ok;
}

// Puts each entry in exactly one list, as a path where one can be made. An entry that cannot
// become a path keeps its original text and lands in unsupported.
Verdict quickCheck(const std::vector<std::string>& urls) {
    Verdict verdict;
    for (const auto& url : urls) {
        std::string path = pathURL(url).value_or(url);
        (isSupported(path) && pathURL(url) ? verdict.supported : verdict.unsupported).push_back(path);
    }
    return verdict;
}

bool needsDownload(const std::string&) { return false; }

Info inspect(const std::string& url) {
    auto given = pathURL(url);
    if (!given) throw FileError(FileError::Case::unsupported);
    // The name and extension below come from the link's target, so a link called "a" to "talk.mp3"
    // is listed as "talk.mp3".
    std::string path = resolved(*given);
    Info info;
    info.url = path;
    info.name = lastComponent(path);
    info.ext = FileNames::typeLabel(info.name);
    Read read = fingerprintRead(path, info.name);
    info.bytes = read.bytes;
    info.mtime = read.mtime;
    info.fingerprint = read.fingerprint;

    // Nothing to probe; and a file that says it is empty is not read further.
    if (info.bytes <= 0) throw FileError(FileError::Case::unsupported);
    auto probe = platform::media::probeMedia(path);
    // The probe does not say why it failed to open the file, so read permission tells a foreign
    // format from an unreadable file.
    if (!probe.opened)
        throw FileError(::access(path.c_str(), R_OK) == 0 ? FileError::Case::unsupported : FileError::Case::unreadable);
    if (probe.audioProtected) throw FileError(FileError::Case::isProtected);
    if (probe.audioTracks == 0)
        throw FileError(probe.videoTracks > 0 ? FileError::Case::noAudio : FileError::Case::unsupported);
    // Has to come before the length check: NaN compares false with 0.5 and would pass it. A length
    // of exactly 0.5 s is accepted.
    if (!std::isfinite(probe.durationSec)) throw FileError(FileError::Case::unsupported);
    if (probe.durationSec < 0.5) throw FileError(FileError::Case::tooShort);
    info.durationSec = probe.durationSec;
    info.video = probe.videoTracks > 0;
    return info;
}

// Keeps a FileError as it is and turns everything else, a null pointer included, into unreadable.
FileError reportedError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const FileError& e) {
        return e;
    } catch (...) {
    }
    return FileError(FileError::Case::unreadable);
}

} // namespace FileIntake

} // namespace murmelo

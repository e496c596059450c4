/*
 * Implements text, path and machine-information helpers on top of a Unicode text library and Linux
 * system files. The text functions split their input into grapheme clusters and cut by byte
 * offsets, so a cut falls between clusters. Path resolution expands a leading tilde first and only
 * then falls back on the current directory. Machine facts are routed by name through
 * stringFromSysctl, and the parameterless accessors cache its answers for the life of the process.
 */
#include "QuarnelCore/SystemInfo.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <fnmatch.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace quarnel {

namespace fnd = platform::foundation;

// Scales, rounds to a whole number and scales back: 1.25 with 1 place becomes 12.5, then 13, then
// 1.3.
float rounded(float value, int places) {
    const float p = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * p) / p;
}

namespace {

// Byte offsets where each grapheme cluster of `text` ends, with the clusters themselves.
struct Clusters {
    std::string text; // the text as read (invalid UTF-8 replaced)
    std::vector<std::string> items;
    std::vector<std::size_t> ends;
};

// The text is rebuilt from the clusters so that the offsets index it exactly; replacing invalid
// bytes can change lengths, so they must not be applied to the caller's view. For "a" followed by
// a two-byte letter the ends are 1 and 3.
Clusters clustersOf(std::string_view text) {
    Clusters c;
    c.items = fnd::graphemeClusters(text);
    std::size_t end = 0;
    for (const auto& item : c.items) {
        c.text += item;
        end += item.size();
        c.ends.push_back(end);
    }
    return c;
}

// Canonical equivalence rather than byte equality: the Greek question mark U+037E, for example,
// counts as ";".
bool isMember(const std::string& cluster, std::initializer_list<std::string_view> members) {
    for (auto member : members) {
        if (fnd::canonicallyEquivalent(cluster, member)) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int64_t>(const std::string&)>& encode) {
    const Clusters c = clustersOf(text);
    auto longEnough = [&](const std::string& candidate) {
        // Both sides are widened to a signed type, so a negative minimum accepts everything
        // instead of turning into a huge unsigned number.
        return static_cast<long long>(encode(candidate).size()) >= static_cast<long long>(minTokenCount);
    };
    const std::initializer_list<std::string_view> sentenceEnds{".", "!", "?", "\n"};
    const std::initializer_list<std::string_view> clauseMarks{",", ";", ":", "-", "\u2013"};
    // Sentence ends are tried before clause marks, even when a clause mark lies later in the text.
    // With one token per word and a minimum of 3, "Hi. Go on, then" first offers "Hi." (1 token,
    // too short), then "Hi. Go on," (3 tokens), which is returned.
    for (const auto& marks : {sentenceEnds, clauseMarks}) {
        for (std::size_t i = c.items.size(); i-- > 0;) {
            if (!isMember(c.items[i], marks)) continue;
            // The cut is at the end of the mark's cluster, so the mark itself is kept unless
            // trimming removes it.
            std::string candidate = fnd::trimmed(std::string_view(c.text).substr(0, c.ends[i]));
            if (longEnough(candidate)) return candidate;
            break; // earlier marks of the same set are not tried
        }
    }
    // Last resort: unlike a mark, the blank is left out, so the cut is at the end of the cluster
    // before it. A blank at index 0 gives an empty candidate.
    for (std::size_t i = c.items.size(); i-- > 0;) {
        if (c.items[i] != " ") continue;
        std::string candidate = fnd::trimmed(std::string_view(c.text).substr(0, i == 0 ? 0 : c.ends[i - 1]));
        if (longEnough(candidate)) return candidate;
        break;
    }
    return std::nullopt;
}

// Walks back over whole clusters and stops at the first one that differs, so a count larger than
// the run is harmless. "hi!!!" with "!" and 2 goes from 5 kept clusters to 3 and gives "hi!".
std::string trimmingFromEnd(std::string_view text, std::string_view character, int count) {
    if (count <= 0 || text.empty()) return std::string(text);
    const Clusters c = clustersOf(text);
    std::size_t keep = c.items.size();
    for (int removed = 0; removed < count && keep > 0; ++removed) {
        if (!fnd::canonicallyEquivalent(c.items[keep - 1], character)) break;
        --keep;
    }
    // With nothing removed the input comes back byte for byte, not in the rebuilt form that has
    // invalid UTF-8 replaced.
    if (keep == c.items.size()) return std::string(text);
    return c.text.substr(0, keep == 0 ? 0 : c.ends[keep - 1]);
}

std::vector<std::string> matching(const std::vector<std::string>& texts, std::string_view glob) {
    // fnmatch needs zero-terminated text, which a string_view does not promise.
    const std::string pattern(glob);
    std::vector<std::string> out;
    for (const auto& text : texts) {
        // Zero means a match; a mismatch and an fnmatch error both leave the text out.
        if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) out.push_back(text);
    }
    return out;
}

// MARK: - Paths

namespace {

// A null user means the owner of the current process, by real user id. The entry's strings live in
// the local buffer, so the folder is copied into the returned string before the buffer goes away.
std::string homeOf(const char* user) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int status = user ? ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                      : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // A lookup that finds no entry may still report status 0, so the result pointer has to be
    // checked as well.
    if (status != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
}

std::string homeFolder() {
    // HOME takes precedence over the password database; an empty value counts as not set.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    return homeOf(nullptr);
}

// Stops at one character so that the root "/" survives.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string expandingTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const std::size_t slash = path.find('/');
    // The user name lies between the tilde and the first slash: "~user/docs/" has its slash at 5,
    // so 4 characters are taken. With the home "/home/user" the result is "/home/user/docs".
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::string home = user.empty() ? homeFolder() : homeOf(std::string(user).c_str());
    if (home.empty()) return std::string(path); // unknown user: left as written
    if (slash == std::string_view::npos) return withoutTrailingSlashes(home);
    return withoutTrailingSlashes(withoutTrailingSlashes(home) + std::string(path.substr(slash)));
}

std::string currentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only a buffer that is too small is worth a retry. The size doubles from 4096, and since
        // the limit is checked before doubling, the last attempt uses 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

// Joins text only: "." and ".." components and symbolic links are not resolved, so "../a" in
// "/srv/app" gives "/srv/app/../a". A tilde path whose user is unknown is treated as a relative
// path.
std::string FileManager::resolveAbsolutePath(std::string_view path) {
    std::string expanded = expandingTilde(path);
    if (!expanded.empty() && expanded.front() == '/') return expanded;
    std::string base = currentDirectory();
    // Without a current directory the result stays relative.
    if (base.empty()) return expanded;
    if (expanded.empty()) return base;
    // The root already ends in a slash, so none is added there.
    if (base.back() != '/') base += '/';
    return withoutTrailingSlashes(base + expanded);
}

// MARK: - Process information

std::string ProcessInfo::systemString(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Reads up to the limit instead of asking for the size first, because files under /proc
    // commonly report a size of 0.
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    // A file shorter than the limit leaves the stream in a failed state, yet gcount() still tells
    // how many bytes arrived.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    return fnd::validUtf8(bytes);
}

namespace {

std::string machineArchitecture() {
    struct utsname names {};
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
}

// The value of the first "key : value" line of /proc/cpuinfo with the given key.
std::string cpuInfoValue(std::string_view key) {
    std::istringstream lines(ProcessInfo::systemString("/proc/cpuinfo", 4 * 1024 * 1024));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Keys are padded before the colon, so both parts are trimmed. The first match wins, as
        // the file repeats its keys for each logical CPU.
        if (fnd::trimmed(std::string_view(line).substr(0, colon)) == key) {
            return fnd::trimmed(std::string_view(line).substr(colon + 1));
        }
    }
    return {};
}

std::string onlineThreadCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure and hardware_concurrency may give 0, hence the final floor of 1.
    if (count < 1) count = static_cast<long>(std::thread::hardware_concurrency());
    return std::to_string(count < 1 ? 1 : count);
}

// Distinct (physical id, core id) pairs; the logical CPU count where the kernel does not list them.
std::string physicalCoreCount() {
    std::istringstream lines(ProcessInfo::systemString("/proc/cpuinfo", 4 * 1024 * 1024));
    // Core ids repeat from one package to the next, so the package id must be part of the key. Two
    // packages of 4 cores with 2 threads each list 16 entries but leave 8 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physical;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = fnd::trimmed(std::string_view(line).substr(0, colon));
        const std::string value = fnd::trimmed(std::string_view(line).substr(colon + 1));
        // Remembered for the "core id" line that follows in the same CPU's block.
        if (key == "physical id") physical = value;
        if (key == "core id") cores.emplace(physical, value);
    }
    return cores.empty() ? onlineThreadCount() : std::to_string(cores.size());
}

// "kernel.ostype" -> "/proc/sys/kernel/ostype"; empty for anything that is not a plain dotted name,
// so that no name can reach outside /proc/sys.
std::string procSysPath(std::string_view name) {
    if (name.empty()) return {};
    std::string path = "/proc/sys/";
    bool componentStart = true;
    for (char ch : name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '_' || ch == '-';
        if (ch == '.') {
            // An empty component is refused, which covers a leading dot and "a..b"; a trailing dot
            // is caught by the final return.
            if (componentStart) return {};
            path += '/';
            componentStart = true;
        } else if (plain) {
            path += ch;
            componentStart = false;
        } else {
            return {};
        }
    }
    return componentStart ? std::string{} : path;
}

} // namespace

std::string ProcessInfo::hwModel(const std::string& productNamePath) {
    // A missing, unreadable or blank file gives an empty name and so leads to the architecture
    // fallback.
    std::string name = fnd::trimmed(systemString(productNamePath));
    if (!name.empty()) return name;
    return "linux-" + machineArchitecture();
}

std::string ProcessInfo::stringFromSysctl(std::string_view name) {
    // These names must be handled before the general lookup, which would accept them as dotted
    // names and search /proc/sys. Passing a path selects the uncached overload; the parameterless
    // one calls back into this function while its static is being initialised.
    if (name == "hw.model") return hwModel("/sys/class/dmi/id/product_name");
    if (name == "machdep.cpu.brand_string") return cpuInfoValue("model name");
    if (name == "machdep.cpu.core_count") return physicalCoreCount();
    if (name == "machdep.cpu.thread_count") return onlineThreadCount();
    if (name == "machdep.cpu.vendor") return cpuInfoValue("vendor_id");
    if (name == "machdep.cpu.family") return cpuInfoValue("cpu family");
    const std::string path = procSysPath(name);
    if (path.empty()) return {};
    std::string value = systemString(path);
    // Drops just the one line feed that ends a /proc/sys value; other white space is kept.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

const std::string& ProcessInfo::processor() {
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}
const std::string& ProcessInfo::cores() {
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}
// Holds the count from the first call, so CPUs brought online or taken offline later do not show
// here, while stringFromSysctl asks afresh.
const std::string& ProcessInfo::threads() {
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}
const std::string& ProcessInfo::vendor() {
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}
const std::string& ProcessInfo::family() {
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}
const std::string& ProcessInfo::hwModel() {
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

} // namespace quarnel

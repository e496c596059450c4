/*
 * Builds an index of desktop entries that can be searched by id or by the executable an entry
 * starts. load() walks the folders in the order given, parses each candidate file and fills two
 * maps: id to entry, and executable name to id. The first claim on an id or an executable wins, so
 * the order from dataFolders() decides precedence. After loading, the lookups just read the maps.
 */
#include "Murmelo/Live/DesktopEntries.h"

#include "Platform/Foundation/BaseDirectories.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace murmelo {

namespace fs = std::filesystem;

std::vector<fs::path> DesktopEntries::dataFolders() {
    std::vector<fs::path> folders{platform::foundation::dataHome()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset. Empty and relative items in the list are
    // dropped below: "/a::b" adds just "/a".
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ':');) {
        if (!item.empty() && fs::path(item).is_absolute()) folders.emplace_back(item);
    }
    return folders;
}

namespace {

struct Parsed {
    std::map<std::string, std::string> keys; // of the [Desktop Entry] group
};

// A file that cannot be opened gives no keys. Lines outside the main group are skipped, so the
// Name or Exec of an additional action cannot pass for the application's own.
Parsed parse(const fs::path& file) {
    Parsed p;
    std::ifstream in(file);
    bool inMain = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        // Splits at the first "=", so "Exec=env A=1 app" keeps "env A=1 app" as its value.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        // emplace keeps the first value when a key is repeated.
        p.keys.emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return p;
}

// The base name of the program an Exec line starts ("env A=1 /opt/x/app %U" gives "app"); empty
// for a sandbox launcher, whose programs are known by their sandbox id instead.
std::string program(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Quotes group words and are dropped themselves: "/opt/My App/app" in quotes stays one word
    // and gives "app", where a plain split would give "My".
    for (char c : exec) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    size_t i = 0;
    if (i < words.size() && fs::path(words[i]).filename() == "env") {
        ++i;
        while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].starts_with("-"))) ++i;
    }
    if (i >= words.size()) return {};
    std::string name = fs::path(words[i]).filename().string();
    if (name == "flatpak" || name == "snap") return {};
    return name;
}

// Each language is tried in full and then by its first part before the next one: "ru-RU" looks for
// Name[ru_RU], then Name[ru]. The key without a language is the last resort, and the result is
// empty if that is missing too.
std::string localized(const Parsed& p, const std::string& key, const std::vector<std::string>& languages) {
    for (const std::string& tag : languages) {
        std::string locale = tag;
        std::replace(locale.begin(), locale.end(), '-', '_');
        for (const std::string& candidate : {locale, locale.substr(0, locale.find('_'))}) {
            if (auto it = p.keys.find(key + "[" + candidate + "]"); it != p.keys.end() && !it->second.empty())
                return it->second;
        }
    }
    auto it = p.keys.find(key);
    return it == p.keys.end() ? std::string() : it->second;
}

} // namespace

DesktopEntries DesktopEntries::load(const std::vector<fs::path>& folders, const std::vector<std::string>& languages) {
    DesktopEntries out;
    std::set<std::string> seen; // ids decided by an earlier folder, hidden ones included
    for (const fs::path& folder : folders) {
        const fs::path apps = folder / "applications";
        std::error_code ec;
        if (!fs::is_directory(apps, ec)) continue;
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(apps, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        }
        // The directory walk has no fixed order. Sorting makes the winner the same on each run
        // when "a/b.desktop" and "a-b.desktop" both give the id "a-b", or when two entries start
        // the same executable.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::string id = fs::relative(file, apps, ec).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The id is claimed before the file is parsed, so an entry marked Hidden in an earlier
            // folder also suppresses its namesake in a later one.
            if (id.empty() || !seen.insert(id).second) continue;
            Parsed p = parse(file);
            if (p.keys["Hidden"] == "true") continue;
            // An entry with no Type at all is accepted.
            if (p.keys.count("Type") && p.keys["Type"] != "Application") continue;
            DesktopEntry e;
            e.id = id;
            e.name = localized(p, "Name", languages);
            if (e.name.empty()) e.name = id;
            if (auto icon = p.keys.find("Icon"); icon != p.keys.end() && !icon->second.empty()) e.icon = icon->second;
            // NoDisplay entries are kept, as they can still give a stream its name and icon; they
            // are just not regular.
            e.regular = p.keys["NoDisplay"] != "true";
            const std::string exe = program(p.keys["Exec"]);
            // Reached only by entries that are also stored below, so an id found through an
            // executable has its entry.
            if (!exe.empty()) out.executables_.emplace(exe, id);
            out.entries_.emplace(id, std::move(e));
        }
    }
    return out;
}

// The pointer leads into the map, so it is valid only while this DesktopEntries object lives; copy
// what must outlast it.
const DesktopEntry* DesktopEntries::byId(std::string_view id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

const DesktopEntry* DesktopEntries::byExecutable(std::string_view name) const {
    auto it = executables_.find(name);
    return it == executables_.end() ? nullptr : byId(it->second);
}

} // namespace murmelo

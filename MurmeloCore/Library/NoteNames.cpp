/*
 * Makes and recognises the file names of notes and shortens folder paths for display. A title
 * passes through safeTitle into noteFileName, which adds the local minute and holds the name to
 * the byte limit; unique can then number a name that is taken, and isVariant recognises such
 * numbers. friendlyPath and isInTrash both compare whole path components. Paths are treated as
 * text, and whether a name exists is asked only through the caller's function.
 */
#include "MurmeloCore/Library/NoteNames.h"

#include "MurmeloCore/Library/MarkdownNote.h"
#include "MurmeloCore/Shared/DashCleanup.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextBoundaries.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

namespace murmelo {

namespace fnd = platform::foundation;

namespace {

constexpr std::u32string_view kReplaced = U"\\/:*?\"<>|#^[]";

// Stem and extension at the last "." that is not the name's first character.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// The longest prefix of valid UTF-8 that ends on a character boundary and has at most `bytes` bytes.
std::string cutToBytes(const std::string& given, std::size_t bytes) {
    // Repaired before measuring, so the limit applies to the text that is returned. With
    // boundaries 0, 1 and 5 and a limit of 4, one byte is kept; a first character longer than the
    // limit leaves an empty string.
    const std::string text = fnd::validUtf8(given);
    if (text.size() <= bytes) return text;
    std::size_t keep = 0;
    for (std::size_t b : fnd::graphemeBoundaries(text)) {
        if (b > bytes) break;
        keep = b;
    }
    return text.substr(0, keep);
}

std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    // Normalising resolves "." and ".." by text alone, without following links. The root and the
    // empty part after a trailing slash are dropped, so "/a/b/" and "/a/b" give the same list.
    for (const auto& part : path.lexically_normal()) {
        const std::string s = part.string();
        if (s.empty() || s == "/" || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

std::string label(const std::vector<std::string>& prefix, std::vector<std::string> rest) {
    // Only rest is shortened, never the prefix: a, b, c, d becomes "… › b › c › d", while three
    // parts stay whole.
    if (rest.size() >= 4) rest = {"…", rest[rest.size() - 3], rest[rest.size() - 2], rest[rest.size() - 1]};
    std::string out;
    for (const std::vector<std::string>* list : {&prefix, static_cast<const std::vector<std::string>*>(&rest)}) {
        for (const std::string& part : *list) {
            if (!out.empty()) out += " › ";
            out += part;
        }
    }
    return out;
}

// Takes the last non-empty piece between tildes and capitalises its first whole character:
// "a~b~journal" gives "Journal". A component of tildes alone is returned as it is.
std::string containerName(const std::string& component) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= component.size()) {
        const std::size_t tilde = component.find('~', start);
        const std::size_t end = tilde == std::string::npos ? component.size() : tilde;
        if (end > start) pieces.push_back(component.substr(start, end - start));
        if (tilde == std::string::npos) break;
        start = tilde + 1;
    }
    const std::string last = pieces.empty() ? component : pieces.back();
    if (last.empty()) return last;
    const std::vector<std::string> characters = fnd::graphemeClusters(last);
    return fnd::uppercased(characters.front()) + last.substr(characters.front().size());
}

} // namespace

std::string NoteNames::stamp(Date date, const TimeZone& timeZone) {
    const TimeZone::Fields f = timeZone.fields(date);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d-%02d", f.year, f.month, f.day, f.hour, f.minute);
    return buf;
}

std::string NoteNames::noteFileName(std::string_view title, Date startedAt, const TimeZone& timeZone) {
    // The title gives way where the whole name would pass the file system's limit.
    const std::string prefix = stamp(startedAt, timeZone) + " ";
    // The 3 is for ".md". With a four-digit year the prefix takes 17 bytes, which leaves 235 for
    // the title, so 120 Cyrillic letters at 240 bytes are still cut. The cut can end on a space,
    // hence the second trim.
    const std::string safe = Dashes::trimJS(cutToBytes(safeTitle(title), maxNameBytes - prefix.size() - 3));
    return prefix + (safe.empty() ? "transcript" : safe) + ".md";
}

std::string NoteNames::safeTitle(std::string_view title) {
    std::u32string replaced = fnd::codePoints(title);
    for (char32_t& c : replaced) {
        if (c < 0x20 || kReplaced.find(c) != std::u32string_view::npos) c = U' ';
    }
    const std::string text = Dashes::trimJS(MarkdownNote::collapseSpaces(fnd::utf8(replaced)));
    const std::vector<std::size_t> bounds = fnd::graphemeBoundaries(text);
    std::size_t keep = 0, units = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        for (std::size_t b = bounds[i]; b < bounds[i + 1]; ++b) {
            const auto byte = static_cast<unsigned char>(text[b]);
            // Counts UTF-16 units straight from UTF-8: continuation bytes add nothing, and a lead
            // byte from 0xF0 up starts a four-byte character, which takes a surrogate pair.
            if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
        }
        // A character that would cross the limit is left out whole, since keep still points at its
        // start.
        if (units > static_cast<std::size_t>(maxTitle)) break;
        keep = bounds[i + 1];
    }
    std::string out = Dashes::trimJS(text.substr(0, keep));
    return out.empty() ? "transcript" : out;
}

std::string NoteNames::unique(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    std::string plain(name);
    if (!taken(plain)) return plain;
    const auto [stem, ext] = splitExtension(name);
    // Ends only when taken answers false, so the caller's function must do so for some number.
    for (unsigned long n = 2;; ++n) {
        const std::string suffix = " " + std::to_string(n) + std::string(ext);
        // The room shrinks as the number grows: " 2.md" leaves 250 bytes for the stem, " 10.md"
        // leaves 249. The comparison stops the unsigned subtraction from wrapping when the
        // extension is very long.
        const std::size_t room = maxNameBytes > suffix.size() ? maxNameBytes - suffix.size() : 0;
        const std::string candidate = cutToBytes(std::string(stem), room) + suffix;
        if (!taken(candidate)) return candidate;
    }
}

bool NoteNames::isVariant(std::string_view name, std::string_view base) {
    if (name == base) return true;
    const auto [stem, ext] = splitExtension(base);
    // Makes the index and the subtractions below valid: the name must have room for the stem, one
    // space and the extension.
    if (name.size() < stem.size() + 1 + ext.size()) return false;
    if (name.substr(0, stem.size()) != stem || name[stem.size()] != ' ') return false;
    if (name.substr(name.size() - ext.size()) != ext) return false;
    const std::string middle(name.substr(stem.size() + 1, name.size() - ext.size() - stem.size() - 1));
    if (middle.empty() || middle[0] == '0') return false;
    for (const std::string& character : fnd::graphemeClusters(middle)) {
        // The numeric type is looked up on each character's first code point, so digits of other
        // scripts pass as well as 0 to 9.
        const char32_t first = fnd::codePoints(character).front();
        if (u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

std::string NoteNames::friendlyPath(const std::filesystem::path& folder, const std::filesystem::path& home,
                                    const std::optional<std::string>& volumeName) {
    const std::vector<std::string> f = components(folder);
    const std::vector<std::string> h = components(home);
    // Comparing components keeps "/home/user2" from counting as inside "/home/user". The size test
    // comes first because std::equal reads as many parts of f as h has.
    if (f.size() >= h.size() && std::equal(h.begin(), h.end(), f.begin())) {
        std::vector<std::string> rest(f.begin() + static_cast<std::ptrdiff_t>(h.size()), f.end());
        if (rest.empty()) return h.empty() ? "~" : h.back();
        if (rest.size() >= 3 && rest[0] == "Library" && rest[1] == "Mobile Documents") {
            std::vector<std::string> inner(rest.begin() + 3, rest.end());
            if (rest[2] == "com~apple~CloudDocs") return label({"iCloud Drive"}, inner);
            // An app's container usually shows its files under Documents, so that level is
            // dropped: "a~journal/Documents/2024" reads "iCloud Drive › Journal › 2024".
            if (!inner.empty() && inner.front() == "Documents") inner.erase(inner.begin());
            return label({"iCloud Drive", containerName(rest[2])}, inner);
        }
        return label({}, rest);
    }
    // Reached only for folders outside the home, so a home that itself lies on a mounted volume is
    // still labelled from the home.
    if (f.size() >= 2 && f[0] == "Volumes") return label({f[1]}, {f.begin() + 2, f.end()});
    // Removable media on Linux: /media/<user>/<volume>, /run/media/<user>/<volume>.
    if (f.size() >= 3 && f[0] == "media") return label({f[2]}, {f.begin() + 3, f.end()});
    if (f.size() >= 4 && f[0] == "run" && f[1] == "media") return label({f[3]}, {f.begin() + 4, f.end()});
    return label({volumeName.value_or("Macintosh HD")}, f);
}

bool NoteNames::isInTrash(const std::filesystem::path& folder) {
    const std::vector<std::string> parts = components(folder);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // rfind with position 0 is a prefix test, which accepts any user id after the hyphen.
        if (p == ".Trash" || p == ".Trashes" || p.rfind(".Trash-", 0) == 0) return true;
        // The desktop's own trash, $XDG_DATA_HOME/Trash.
        if (p == "Trash" && i >= 2 && parts[i - 1] == "share" && parts[i - 2] == ".local") return true;
    }
    return false;
}

} // namespace murmelo

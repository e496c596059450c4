/*
 * Builds links into the site and checks whether an address belongs to a host and carries given
 * tags. Both directions rely on one strict parser, which splits an address into views without
 * decoding them and gives nothing when a part holds a character it does not allow. Building
 * reassembles the parsed site with a new path. Checking decodes the host and the query items after
 * splitting, so an encoded separator cannot move a boundary.
 */
#include "MurmeloCore/Shared/SiteLinks.h"

#include "MurmeloCore/Shared/WhatsNew.h"

#include <algorithm>
#include <vector>

namespace murmelo {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character allowed in the component (`extra` adds to unreserved and sub-delimiters), and
// every "%" followed by two hex digits.
bool isValidComponent(std::string_view text, std::string_view extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two more characters must follow: "%41" passes, "%4" at the end of the text does not.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string percentDecoded(std::string_view text) {
    // Setting bit 0x20 lowercases a letter, so 'F' and 'f' both give 15. The callers test isHex
    // first, since other characters would give nonsense.
    auto hex = [](char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The text is decoded once from left to right, so "%2541" becomes "%41" and not "A". An
        // incomplete escape is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The parts of an address, still percent-encoded as written.
struct Components {
    // The views point into the text given to parse(), which must outlive the Components.
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> userinfo;
    std::optional<std::string_view> host;
    std::optional<std::string_view> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;

    static std::optional<Components> parse(std::string_view text) {
        Components parts;
        size_t colon = text.find(':');
        // A scheme needs a letter first and permitted characters up to the first colon. In
        // "//host:443" the slashes fail that test, so the colon is left for the port.
        if (colon != std::string_view::npos && colon > 0 && isAlpha(text[0]) &&
            std::all_of(text.begin(), text.begin() + static_cast<long>(colon),
                        [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; })) {
            parts.scheme = text.substr(0, colon);
            text.remove_prefix(colon + 1);
        }
        // The fragment is cut off before the query because it may itself contain "?": "a#b?c" has
        // the fragment "b?c" and no query.
        if (size_t hash = text.find('#'); hash != std::string_view::npos) {
            parts.fragment = text.substr(hash + 1);
            text = text.substr(0, hash);
            if (!isValidComponent(*parts.fragment, ":@/?")) return std::nullopt;
        }
        // Query and fragment are gone before the authority is read, so a "/" or "@" inside them
        // cannot be taken for part of it.
        if (size_t question = text.find('?'); question != std::string_view::npos) {
            parts.query = text.substr(question + 1);
            text = text.substr(0, question);
            if (!isValidComponent(*parts.query, ":@/?")) return std::nullopt;
        }
        if (text.starts_with("//")) {
            text.remove_prefix(2);
            size_t slash = text.find('/');
            std::string_view authority = text.substr(0, slash);
            text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
            // The last "@" ends the user information. An earlier one stays inside it and fails the
            // check below, so "a@b@c" is rejected.
            if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
                parts.userinfo = authority.substr(0, at);
                authority.remove_prefix(at + 1);
                if (!isValidComponent(*parts.userinfo, ":")) return std::nullopt;
            }
            std::string_view host = authority;
            // The colons inside brackets belong to the host, so the port is looked for only after
            // the closing bracket.
            if (authority.starts_with("[")) {
                size_t close = authority.find(']');
                if (close == std::string_view::npos) return std::nullopt;
                host = authority.substr(0, close + 1);
                if (!std::all_of(host.begin() + 1, host.end() - 1,
                                 [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
                    return std::nullopt;
                }
                authority.remove_prefix(close + 1);
                // After the bracket there may be a port or nothing; "[::1]x" is rejected.
                if (!authority.empty() && authority.front() != ':') return std::nullopt;
            } else {
                size_t portColon = authority.find(':');
                host = authority.substr(0, portColon);
                authority = portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
                if (!isValidComponent(host, "")) return std::nullopt;
            }
            parts.host = host;
            if (!authority.empty()) { // ":" and the port
                std::string_view port = authority.substr(1);
                if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
                // A colon without digits is accepted but leaves the port unset, so base() drops
                // the colon.
                if (!port.empty()) parts.port = port;
            }
        }
        if (!isValidComponent(text, ":@/")) return std::nullopt;
        parts.path = text;
        return parts;
    }
};

// The site with its path's trailing "/" dropped, `path` appended, and no query or fragment.
std::optional<std::string> base(std::string_view site, std::string_view path) {
    auto parts = Components::parse(site);
    // A host that is present but empty, as when three slashes follow the scheme, is refused too.
    if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty()) return std::nullopt;
    std::string address = "https://";
    if (parts->userinfo) address.append(*parts->userinfo).append("@");
    address.append(*parts->host);
    if (parts->port) address.append(":").append(*parts->port);
    std::string_view sitePath = parts->path;
    // The appended path brings its own slash: "/de/" and "/install/" give "/de/install/" without a
    // double slash. Just one slash is removed.
    if (sitePath.ends_with('/')) sitePath.remove_suffix(1);
    address.append(sitePath).append(path);
    return address;
}

} // namespace

bool SiteLinks::isTagValue(std::string_view text) {
    // These characters need no percent-encoding in a query, which lets chromeExtension append the
    // medium as it stands.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
    });
}

std::optional<std::string> SiteLinks::chromeExtension(std::string_view site, std::string_view medium) {
    if (!isTagValue(medium)) return std::nullopt;
    auto address = base(site, "/install/");
    if (!address) return std::nullopt;
    address->append("?utm_source=mac&utm_medium=").append(medium).append("&utm_campaign=chrome");
    return address;
}

std::optional<std::string> SiteLinks::changelog(std::string_view site, std::string_view version) {
    auto address = base(site, "/changelog/");
    if (!address) return std::nullopt;
    address->append("#").append(WhatsNew::anchor(version));
    return address;
}

bool SiteLinks::isOurs(const std::optional<std::string>& address, std::string_view host,
                       const std::map<std::string, std::string>& tags) {
    if (!address) return false;
    auto parts = Components::parse(*address);
    // Decoding comes before the comparison, so an escaped spelling of the host still matches. The
    // comparison itself is exact, including letter case.
    if (!parts || parts->scheme != "https" || !parts->host || percentDecoded(*parts->host) != host) return false;

    struct Item {
        std::string name;
        // No value means the item had no "=", which is kept apart from an empty value after one.
        std::optional<std::string> value;
    };
    std::vector<Item> items;
    if (parts->query) {
        std::string_view rest = *parts->query;
        for (;;) {
            size_t amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            // The first "=" splits the item, so "a=b=c" has the name "a" and the value "b=c".
            size_t equals = item.find('=');
            if (equals == std::string_view::npos) items.push_back({percentDecoded(item), std::nullopt});
            else items.push_back({percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    for (const auto& [name, value] : tags) {
        const Item* match = nullptr;
        int count = 0;
        for (const auto& item : items) {
            if (item.name == name) {
                match = &item;
                ++count;
            }
        }
        // Each tag must occur exactly once. A repeated name is refused even when both values
        // agree, because it would be unclear which one counts. The expected value must itself be a
        // tag value, so an empty one never matches. Query items not named in tags are ignored.
        if (count != 1 || !match->value || *match->value != value || !isTagValue(value)) return false;
    }
    return true;
}

} // namespace murmelo

/*
 * Keeps the map of trusted applications and answers questions about it. Entries come in by two
 * ways, loading from JSON and allow(), and both turn away browsers, relays and new entries beyond
 * the limit. The cleaning functions are shared with CommandSender's constructor, so stored and
 * incoming values have the same form; allow() and allows() rely on that and do not clean again.
 */
#include "MurmeloCore/Automation/TrustStore.h"

#include "MurmeloCore/Automation/AutomationPolicy.h"
#include "MurmeloCore/Automation/IgnoringCase.h"

#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <set>
#include <unicode/uchar.h>

namespace murmelo {

namespace fnd = platform::foundation;

namespace {

// Format characters include zero-width and text direction marks, which are invisible and would
// make names that look the same compare as different.
bool isControlOrFormat(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Browsers and relays can never be trusted, whatever the store holds.
bool untrustable(std::string_view lowerBundleId) {
    // The empty handler set leaves just the fixed rules; allow() also reads the sender's isBrowser
    // flag.
    return AutomationPolicy::isBrowser(lowerBundleId, {}) || AutomationPolicy::isRelay(lowerBundleId);
}

} // namespace

std::optional<std::string> TrustStore::cleanName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::u32string kept;
    for (char32_t c : fnd::codePoints(*name)) {
        if (!isControlOrFormat(c)) kept.push_back(c);
    }
    // Trimming follows the removal, because a dropped character may have hidden a space at either
    // end.
    const std::string trimmed = fnd::trimmed(fnd::utf8(kept));
    if (trimmed.empty()) return std::nullopt;
    // Length is counted in grapheme clusters, so the cut never parts a letter from its combining
    // accent.
    const auto clusters = fnd::graphemeClusters(trimmed);
    if (clusters.size() <= maxNameLength) return trimmed;
    std::string out;
    for (std::size_t i = 0; i < maxNameLength; ++i) out += clusters[i];
    return out;
}

std::optional<std::string> TrustStore::cleanSigner(const std::optional<std::string>& signer) {
    if (!signer || signer->empty() || signer->size() > maxSignerLength) return std::nullopt;
    if (!std::all_of(signer->begin(), signer->end(), isAsciiAlphanumeric)) return std::nullopt;
    return signer;
}

bool TrustStore::isValidBundleId(std::string_view id) {
    if (id.empty() || id.size() > maxBundleIdLength) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_'; });
}

TrustStore::TrustStore(const std::optional<platform::foundation::Json>& value) {
    // A JSON object's keys come in plain ascending order, as loading needs them.
    if (!value || !value->is_object()) return;
    for (const auto& [key, item] : value->items()) {
        // Counts accepted entries, so unusable ones take no place. At 50 the rest are passed over,
        // even one that would replace a held entry.
        if (apps.size() >= maxApps) continue;
        if (!isValidBundleId(key) || !item.is_object()) continue;
        const auto name = item.find("name");
        if (name == item.end() || !name->is_string()) continue;
        const auto cleaned = cleanName(name->get<std::string>());
        if (!cleaned) continue;
        const auto signer = item.find("signer");
        if (signer == item.end() || !signer->is_string()) continue;
        const auto cleanedSigner = cleanSigner(signer->get<std::string>());
        if (!cleanedSigner) continue;
        const std::string id = fnd::lowercased(key);
        if (untrustable(id)) continue;
        // Keys that differ only in case meet here and the later one wins. Capitals sort before
        // small letters, so "com.a" replaces "Com.a".
        apps[id] = Entry{*cleaned, *cleanedSigner};
    }
}

platform::foundation::Json TrustStore::defaultsValue() const {
    // Starting from an object makes an empty store save as {} and not as null.
    auto out = platform::foundation::Json::object();
    for (const auto& [id, entry] : apps) out[id] = {{"name", entry.name}, {"signer", entry.signer}};
    return out;
}

bool TrustStore::contains(std::string_view bundleId) const { return apps.contains(fnd::lowercased(bundleId)); }

bool TrustStore::allows(const CommandSender& sender) const {
    if (!sender.signer) return false;
    // Looked up as it stands, unlike in contains(), since the constructor has already lower-cased
    // the identifier.
    const auto it = apps.find(sender.bundleId);
    return it != apps.end() && it->second.signer == *sender.signer;
}

bool TrustStore::allow(const CommandSender& sender) {
    if (!sender.signer || sender.isBrowser) return false;
    if (untrustable(sender.bundleId)) return false;
    // A full store still accepts a sender it already holds, whose name and signer are then
    // replaced.
    if (!apps.contains(sender.bundleId) && apps.size() >= maxApps) return false;
    apps[sender.bundleId] = Entry{sender.name, *sender.signer};
    return true;
}

std::vector<std::string> TrustStore::names() const {
    std::set<std::string> labels;
    for (const auto& [id, entry] : apps) {
        std::set<std::string_view> signers;
        // Compares every entry with all others and itself, so an unshared name finds one signer.
        // If "Notes" and "notes" have different signers, both find two and show their identifiers.
        for (const auto& [otherId, other] : apps) {
            if (IgnoringCase::equal(other.name, entry.name)) signers.insert(other.signer);
        }
        // Entries with the same name and signer give the same label, which the set keeps once, so
        // the list can be shorter than the store.
        labels.insert(signers.size() >= 2 ? entry.name + " (" + id + ")" : entry.name);
    }
    std::vector<std::string> out(labels.begin(), labels.end());
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const int c = IgnoringCase::compare(a, b);
        // Labels equal but for case are ordered by their bytes, which keeps the sort result fixed.
        return c != 0 ? c < 0 : a < b;
    });
    return out;
}

bool TrustStore::isLookalike(const CommandSender& sender) const {
    for (const auto& [id, entry] : apps) {
        // An unsigned sender is caught by the name alone, having no signer to match.
        if (IgnoringCase::equal(entry.name, sender.name) && (!sender.signer || *sender.signer != entry.signer))
            return true;
    }
    return false;
}

} // namespace murmelo

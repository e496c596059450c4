/*
 * Keeps secrets either in a plain map or in the desktop's secret service through libsecret, with a
 * second map for values the service refuses. A read looks in that map first and asks the service
 * only when the account is not there. A write tries the service first, then either drops or fills
 * the map entry, so a refused value stays readable until a later write succeeds. One mutex per
 * object covers its map and, for the service store, the flag and the blocking calls too.
 */
#include "Platform/Keychain/SecretStore.h"

#include <libsecret/secret.h>

namespace platform::keychain {

namespace {

const SecretSchema* schema() {
    // Static, because callers keep using the returned pointer after this function ends; the entry
    // with a null name ends the attribute list.
    static const SecretSchema value = {
        "app.murmelo.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

} // namespace

std::optional<std::string> MemorySecretStore::get(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemorySecretStore::set(const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[account] = value;
}

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

bool SecretServiceStore::persistent() const {
    std::lock_guard lock(mutex_);
    return persistent_;
}

std::optional<std::string> SecretServiceStore::get(const std::string& account) {
    std::lock_guard lock(mutex_);
    // A value the service would not take in this launch is newer than anything it holds.
    if (auto it = fallback_.find(account); it != fallback_.end()) return it->second;
    GError* raw = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &raw, "service", service_.c_str(), "account",
                                                account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    // An item that does not exist comes back as null without an error, so it still counts as
    // having reached the service.
    persistent_ = !error;
    if (error || !secret) return std::nullopt;
    std::string text(secret);
    // Copied into text first, since this call wipes and releases libsecret's buffer.
    secret_password_free(secret);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    return text;
}

void SecretServiceStore::set(const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, service_.c_str(), value.c_str(),
                                                 nullptr, &raw, "service", service_.c_str(), "account",
                                                 account.c_str(), nullptr);
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (stored && !error) {
        persistent_ = true;
        // Without this, get would go on answering the older refused value instead of the one just
        // stored.
        fallback_.erase(account);
        return;
    }
    persistent_ = false;
    fallback_[account] = value;
}

} // namespace platform::keychain

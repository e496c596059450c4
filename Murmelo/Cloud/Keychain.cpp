/*
 * Opens one store for the service on first use and keeps it until the process ends; reads and
 * writes both go through it.
 */
#include "Murmelo/Cloud/Keychain.h"

#include "Platform/Keychain/SecretStore.h"

namespace murmelo {

platform::keychain::SecretStore& Keychain::store() {
    static auto* store = new platform::keychain::SecretServiceStore(service);
    return *store;
}

std::optional<std::string> Keychain::get(const std::string& account) { return store().get(account); }

void Keychain::set(const std::string& account, const std::string& value) { store().set(account, value); }

} // namespace murmelo

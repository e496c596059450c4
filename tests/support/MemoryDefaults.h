/*
 * Serves JSON values out of an ordered map, with one mutex held through each call, so several
 * threads can share an instance.
 */
#pragma once
// User defaults kept in memory, for tests.
#include "Platform/Defaults/UserDefaults.h"

#include <map>
#include <mutex>
#include <string>

namespace testsupport {

class MemoryDefaults final : public platform::defaults::UserDefaults {
public:
    std::optional<platform::defaults::Json> object(std::string_view key) const override {
        std::lock_guard guard(lock_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, platform::defaults::Json value) override {
        std::lock_guard guard(lock_);
        // A null value erases the key instead of being stored, so object() answers nullopt for it
        // afterwards, just as after remove().
        if (value.is_null()) values_.erase(std::string(key));
        else values_[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) override {
        std::lock_guard guard(lock_);
        values_.erase(std::string(key));
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, platform::defaults::Json> values_;
};

} // namespace testsupport

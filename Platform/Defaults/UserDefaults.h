#pragma once
// The user-defaults store: plain values and dictionaries under string keys.
// Header only (an interface and typed reads over it), so that the plain-logic layer can take a store
// without linking a backend. Implementations are thread-safe: any thread may call any function.
#include "Platform/Foundation/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::defaults {

using Json = platform::foundation::Json;

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, absent when the key is not set.
    virtual std::optional<Json> object(std::string_view key) const = 0;
    // Stores a copy of the value; a null value removes the key (nothing stores null).
    virtual void set(std::string_view key, Json value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Typed reads: absent when the key is not set or holds another type.
    std::optional<std::string> string(std::string_view key) const {
        auto value = object(key);
        if (!value || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    }
    std::optional<bool> boolean(std::string_view key) const {
        auto value = object(key);
        if (!value || !value->is_boolean()) return std::nullopt;
        return value->get<bool>();
    }
    // Whole numbers only.
    std::optional<int64_t> integer(std::string_view key) const {
        auto value = object(key);
        if (!value) return std::nullopt;
        if (value->is_number_unsigned()) {
            auto n = value->get<uint64_t>();
            if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<int64_t>(n);
        }
        if (value->is_number_integer()) return value->get<int64_t>();
        return std::nullopt;
    }
    std::optional<double> number(std::string_view key) const {
        auto value = object(key);
        if (!value || !value->is_number()) return std::nullopt;
        return value->get<double>();
    }
    std::optional<Json> dictionary(std::string_view key) const {
        auto value = object(key);
        if (!value || !value->is_object()) return std::nullopt;
        return value;
    }
};

} // namespace platform::defaults

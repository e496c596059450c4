#pragma once
// Strict readers and writers shared by the engine's JSON forms. Reading fails with the JSON library's
// own errors: a missing key is out_of_range, a value of the wrong kind type_error (a float is not an
// integer, a boolean is not a number). Non-finite numbers are written as null, which keeps the document
// valid, and null reads back as NaN where a number is expected.
#include "Platform/Foundation/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::jsonfields {

using platform::foundation::OrderedJson;

inline OrderedJson number(float value) { return platform::foundation::jsonFloat(value); }
inline OrderedJson number(double value) { return value; } // nlohmann writes non-finite as null

[[noreturn]] inline void typeMismatch(const OrderedJson& j, const char* expected) {
    throw OrderedJson::type_error::create(302, std::string("type must be ") + expected + ", but is " + j.type_name(), &j);
}

// The member `key` of an object; out_of_range when missing.
inline const OrderedJson& member(const OrderedJson& j, const char* key) {
    if (!j.is_object()) typeMismatch(j, "object");
    return j.at(key);
}
// The member `key`, or nullptr when it is missing or null.
inline const OrderedJson* optionalMember(const OrderedJson& j, const char* key) {
    if (!j.is_object()) typeMismatch(j, "object");
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

double asDouble(const OrderedJson& j);
float asFloat(const OrderedJson& j);
int64_t asInt(const OrderedJson& j);
bool asBool(const OrderedJson& j);
std::string asString(const OrderedJson& j);
std::vector<int64_t> asIntList(const OrderedJson& j);
std::vector<float> asFloatList(const OrderedJson& j);

inline double readDouble(const OrderedJson& j, const char* key) { return asDouble(member(j, key)); }
inline float readFloat(const OrderedJson& j, const char* key) { return asFloat(member(j, key)); }
inline int64_t readInt(const OrderedJson& j, const char* key) { return asInt(member(j, key)); }
inline bool readBool(const OrderedJson& j, const char* key) { return asBool(member(j, key)); }
inline std::string readString(const OrderedJson& j, const char* key) { return asString(member(j, key)); }

template <typename T, typename F>
std::optional<T> readOptional(const OrderedJson& j, const char* key, F convert) {
    if (const OrderedJson* value = optionalMember(j, key)) return convert(*value);
    return std::nullopt;
}

} // namespace ondrel::jsonfields

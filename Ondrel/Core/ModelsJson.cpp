/*
 * Converts single JSON values to C++ types, checking the value's kind first so that a wrong kind
 * throws before any conversion. The list readers run the scalar reader on each element, so one bad
 * element fails the whole list. Null is accepted only on the floating-point path, where asFloat
 * inherits it from asDouble.
 */
#include "Ondrel/Core/ModelsJson.h"

#include <limits>

namespace ondrel::jsonfields {

double asDouble(const OrderedJson& j) {
    if (j.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!j.is_number()) typeMismatch(j, "number");
    return j.get<double>();
}

float asFloat(const OrderedJson& j) {
    double value = asDouble(j);
    // Beyond the float range (what rounds past the largest float) reads as infinity rather than an
    // undefined narrowing; the shortest text of the largest float itself lies just above it.
    constexpr double overflow = 0x1.ffffffp127;
    // NaN fails both comparisons and reaches the cast, which keeps it NaN.
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int64_t asInt(const OrderedJson& j) {
    // Unsigned values are handled first because nlohmann also counts them as integers:
    // 9223372036854775808 would otherwise pass the check below and turn negative in the
    // conversion.
    if (j.is_number_unsigned()) {
        auto value = j.get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw OrderedJson::out_of_range::create(406, "number " + j.dump() + " does not fit in a 64-bit integer", &j);
        }
        return static_cast<int64_t>(value);
    }
    if (!j.is_number_integer()) typeMismatch(j, "integer");
    return j.get<int64_t>();
}

bool asBool(const OrderedJson& j) {
    if (!j.is_boolean()) typeMismatch(j, "boolean");
    return j.get<bool>();
}

std::string asString(const OrderedJson& j) {
    if (!j.is_string()) typeMismatch(j, "string");
    return j.get<std::string>();
}

std::vector<int64_t> asIntList(const OrderedJson& j) {
    if (!j.is_array()) typeMismatch(j, "array");
    std::vector<int64_t> out;
    out.reserve(j.size());
    for (const auto& element : j) out.push_back(asInt(element));
    return out;
}

std::vector<float> asFloatList(const OrderedJson& j) {
    if (!j.is_array()) typeMismatch(j, "array");
    std::vector<float> out;
    out.reserve(j.size());
    for (const auto& element : j) out.push_back(asFloat(element));
    return out;
}

} // namespace ondrel::jsonfields

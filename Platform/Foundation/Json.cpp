/*
 * Turns numbers and JSON documents into text. The number functions build on std::to_chars without
 * a precision, whose digits depend on the type passed in, so float and double must not be mixed.
 */
#include "Platform/Foundation/Json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::foundation {

namespace {

template <typename T>
std::string shortest(T value) {
    // Handled first, because the check for a missing fraction below would turn "inf" into "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return "0.0";
    std::string text(buf, end);
    // Integral values keep a fractional part so that they read as floating point ("3.0").
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string shortestText(float value) { return shortest(value); }
std::string shortestText(double value) { return shortest(value); }

double jsonFloat(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    // Digits are produced at float precision and read back as a double: 0.1f gives "0.1", then the
    // double 0.1. A plain cast would carry the float's rounding error along.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return static_cast<double>(value);
    double out = 0;
    std::from_chars(buf, end, out);
    return out;
}

std::string dumpJson(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJson(const OrderedJson& value, int indent) {
    return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace platform::foundation

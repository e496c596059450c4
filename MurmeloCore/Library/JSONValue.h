#pragma once
// A JSON value tree for structured payloads kept inside a record (the call notes). Numbers are
// doubles; objects compare as maps, so member order never matters.
#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace murmelo {

struct JSONValue {
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    // Cases in declaration order: bool, number, string, array, object, null.
    using Value = std::variant<bool, double, std::string, Array, Object, std::nullptr_t>;

    Value value = nullptr;

    JSONValue() = default;
    JSONValue(bool b) : value(b) {}
    JSONValue(double number) : value(number) {}
    JSONValue(int number) : value(static_cast<double>(number)) {}
    JSONValue(std::string text) : value(std::move(text)) {}
    JSONValue(const char* text) : value(std::string(text)) {}
    JSONValue(Array array) : value(std::move(array)) {}
    JSONValue(Object object) : value(std::move(object)) {}
    JSONValue(std::nullptr_t) : value(nullptr) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }

    bool operator==(const JSONValue&) const = default;
};

} // namespace murmelo

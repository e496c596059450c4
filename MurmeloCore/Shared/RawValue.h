#pragma once
// Wire strings of the small enumerations the page and stored data speak in. Each enumeration
// specialises RawValues<T> with its table (declaration order, wire string); the functions below
// read that table. Wire strings compare exactly, character for character.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace murmelo {

template <typename T>
struct RawValues; // specialised per enumeration: static constexpr std::array<std::pair<T, std::string_view>, N> table

template <typename T>
constexpr std::string_view rawValue(T value) {
    for (const auto& [item, raw] : RawValues<T>::table) {
        if (item == value) return raw;
    }
    return {};
}

template <typename T>
constexpr std::optional<T> fromRawValue(std::string_view raw) {
    for (const auto& [item, text] : RawValues<T>::table) {
        if (text == raw) return item;
    }
    return std::nullopt;
}

// Every case in declaration order.
template <typename T>
constexpr auto allCases() {
    constexpr auto& table = RawValues<T>::table;
    std::array<T, table.size()> cases{};
    for (std::size_t i = 0; i < table.size(); ++i) cases[i] = table[i].first;
    return cases;
}

} // namespace murmelo

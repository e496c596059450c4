#pragma once
// Dates for the library tests, written as library date texts.
#include "MurmeloCore/Library/LibraryCoding.h"

#include <gtest/gtest.h>

namespace murmelo::test {

inline Date at(const char* iso) {
    auto date = LibraryCoding::date(iso);
    EXPECT_TRUE(date) << iso;
    return date.value_or(Date{});
}

inline TimeZone zone(const char* id) {
    auto z = TimeZone::named(id);
    EXPECT_TRUE(z) << id;
    return z.value_or(TimeZone::utc());
}

} // namespace murmelo::test

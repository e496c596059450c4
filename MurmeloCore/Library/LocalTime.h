#pragma once
// Time zones and local calendar fields (Gregorian calendar over ICU), for record ids, note names
// and the date line of notes.
#include "Platform/Foundation/Dates.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

using Date = platform::foundation::SystemTime;

class TimeZone {
public:
    struct Fields {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
    };

    static TimeZone utc();
    // An IANA zone id such as "Europe/Moscow"; absent when ICU does not know it.
    static std::optional<TimeZone> named(std::string_view id);
    // The zone this computer is set to.
    static TimeZone current();

    const std::string& identifier() const;
    // Year, month (1-12), day, hour (0-23), minute and second of the instant in this zone; the
    // instant is cut to the millisecond below it.
    Fields fields(Date date) const;

    bool operator==(const TimeZone& other) const { return identifier() == other.identifier(); }

    struct Impl;

private:
    explicit TimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

} // namespace murmelo

/*
 * Wraps ICU time zones in a shared, immutable handle and turns an instant into Gregorian calendar
 * fields. Each factory gives makeImpl a zone of its own, and copies of a TimeZone then share that
 * one Impl. fields builds a new calendar on each call, so nothing carries over between
 * conversions.
 */
#include "MurmeloCore/Library/LocalTime.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>

namespace murmelo {

struct TimeZone::Impl {
    std::unique_ptr<icu::TimeZone> zone;
    std::string id;
};

namespace {

std::shared_ptr<const TimeZone::Impl> makeImpl(icu::TimeZone* zone) {
    auto impl = std::make_shared<TimeZone::Impl>();
    impl->zone.reset(zone);
    icu::UnicodeString id;
    zone->getID(id);
    id.toUTF8String(impl->id);
    return impl;
}

} // namespace

// getGMT returns a zone that ICU keeps, so it is cloned: makeImpl takes ownership and will delete
// what it is given.
TimeZone TimeZone::utc() { return TimeZone(makeImpl(icu::TimeZone::getGMT()->clone())); }

std::optional<TimeZone> TimeZone::named(std::string_view id) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(text));
    // ICU answers an unknown id with the "Etc/Unknown" zone rather than failing.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return TimeZone(makeImpl(zone.release()));
}

TimeZone TimeZone::current() { return TimeZone(makeImpl(icu::TimeZone::detectHostTimeZone())); }

const std::string& TimeZone::identifier() const { return impl_->id; }

TimeZone::Fields TimeZone::fields(Date date) const {
    using namespace std::chrono;
    // floor rounds toward the past, also before 1970: half a millisecond before the epoch gives
    // -1, where a plain cast would give 0.
    const double millis = static_cast<double>(floor<milliseconds>(date).time_since_epoch().count());
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*impl_->zone, status);
    Fields out;
    if (U_FAILURE(status)) return out;
    calendar.setTime(millis, status);
    auto get = [&](UCalendarDateFields field) {
        UErrorCode s = U_ZERO_ERROR;
        const int32_t value = calendar.get(field, s);
        return U_FAILURE(s) ? 0 : value;
    };
    // The extended year runs through zero, so 1 BC is 0 and no era is needed.
    out.year = get(UCAL_EXTENDED_YEAR);
    out.month = get(UCAL_MONTH) + 1;
    out.day = get(UCAL_DATE);
    out.hour = get(UCAL_HOUR_OF_DAY);
    out.minute = get(UCAL_MINUTE);
    out.second = get(UCAL_SECOND);
    return out;
}

} // namespace murmelo

// Local time for the headers. The platform's conversion takes a process-wide
// lock: from many threads at once it would cost far more than the rest of a
// line. Each thread converts once per second of the system clock and keeps
// the result, which is exact because every reading within one second gives
// the same six whole fields.
#include "formatting/local_time.h"

#include "process/fork_safety.h"

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <sys/time.h>

#include <ctime>
#include <mutex>

namespace Vostrel::Log::detail {
namespace {

struct ConvertedSecond {
    std::int64_t second;
    LocalTimeFields fields;
};

constexpr std::int64_t NoSecond = INT64_MIN;

// Constant-initialised, so a thread's first use costs no set-up.
thread_local ConvertedSecond LastConverted{NoSecond, {}};

std::mutex ConversionLock;

std::tm convertToCalendar(std::time_t seconds) {
    std::tm calendar{};
    const std::lock_guard<std::mutex> converting(ConversionLock);
    boost::date_time::c_time::localtime(&seconds, &calendar);
    return calendar;
}

// As microsec_clock::local_time builds its reading from the calendar fields,
// with the same casts, range checks and normalisation, then cut to seconds.
LocalTimeFields convert(std::time_t seconds) {
    namespace greg = boost::gregorian;
    namespace pt = boost::posix_time;
    const std::tm calendar = convertToCalendar(seconds);
    const greg::date day(static_cast<greg::date::year_type::value_type>(calendar.tm_year + 1900),
                         static_cast<greg::date::month_type::value_type>(calendar.tm_mon + 1),
                         static_cast<greg::date::day_type::value_type>(calendar.tm_mday));
    const pt::ptime instant(day,
                            pt::time_duration(calendar.tm_hour, calendar.tm_min, calendar.tm_sec));
    const auto date = instant.date().year_month_day();
    const pt::time_duration timeOfDay = instant.time_of_day();
    return {static_cast<int>(date.year),
            static_cast<int>(date.month.as_number()),
            static_cast<int>(date.day),
            static_cast<int>(timeOfDay.hours()),
            static_cast<int>(timeOfDay.minutes()),
            static_cast<int>(timeOfDay.seconds())};
}

} // namespace

LocalTimeFields localTimeAt(std::int64_t utcSecond) {
    if (LastConverted.second == utcSecond) return LastConverted.fields;
    const LocalTimeFields fields = convert(static_cast<std::time_t>(utcSecond));
    LastConverted = {utcSecond, fields};
    return fields;
}

WallClockReading readWallClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_usec)};
}

LocalTimeFields localTimeNow() {
    return localTimeAt(readWallClock().seconds);
}

namespace {
ForkHeld<std::mutex> ConversionAcrossFork(ConversionLock);
} // namespace

void lockTimeConversionForFork() noexcept {
    ConversionAcrossFork.prepare();
}

void unlockTimeConversionAfterFork(bool inChild) noexcept {
    ConversionAcrossFork.release(inChild);
}

} // namespace Vostrel::Log::detail

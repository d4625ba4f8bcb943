// Local time for the headers. The platform's conversion takes a process-wide
// lock: from many threads at once it would cost far more than the rest of a
// line. One thread converts each second of the system clock and publishes the
// result, which every other thread copies without a lock, and each thread
// keeps its copy for the second: exact, because every reading within one
// second gives the same six whole fields. A thread that comes to a new
// second while another converts it waits for that one conversion.
#include "formatting/local_time.h"

#include "services/fences.h"
#include "services/fork_safety.h"

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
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

// The latest conversion, for every thread: written under ConversionLock, read
// without it under a sequence number that is odd while it is written.
struct PublishedSecond {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::int64_t> second{NoSecond};
    std::atomic<int> fields[6] = {};
};
PublishedSecond Published;

bool readPublished(std::int64_t utcSecond, LocalTimeFields& fields) {
    const std::uint32_t seen = Published.sequence.load(std::memory_order_acquire);
    if ((seen & 1u) != 0 || Published.second.load(std::memory_order_relaxed) != utcSecond)
        return false;
    int field[6];
    for (int i = 0; i < 6; ++i)
        field[i] = Published.fields[i].load(std::memory_order_relaxed);
    fence(std::memory_order_acquire);
    if (Published.sequence.load(std::memory_order_relaxed) != seen) return false;
    fields = {field[0], field[1], field[2], field[3], field[4], field[5]};
    return true;
}

// Under ConversionLock.
void publish(std::int64_t utcSecond, const LocalTimeFields& fields) {
    const std::uint32_t seen = Published.sequence.load(std::memory_order_relaxed);
    Published.sequence.store(seen + 1, std::memory_order_relaxed);
    fence(std::memory_order_release);
    const int field[6] = {fields.year,  fields.month,   fields.day,
                          fields.hours, fields.minutes, fields.seconds};
    for (int i = 0; i < 6; ++i)
        Published.fields[i].store(field[i], std::memory_order_relaxed);
    Published.second.store(utcSecond, std::memory_order_relaxed);
    Published.sequence.store(seen + 2, std::memory_order_release);
}

// Seconds east of UTC, as the latest conversion found them.
std::atomic<long> LastUtcOffset{0};

// Under ConversionLock.
std::tm convertToCalendar(std::time_t seconds) {
    std::tm calendar{};
    boost::date_time::c_time::localtime(&seconds, &calendar);
    LastUtcOffset.store(calendar.tm_gmtoff, std::memory_order_relaxed);
    return calendar;
}

// Floor division, for days and seconds before the epoch.
constexpr std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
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
    LocalTimeFields fields{};
    if (!readPublished(utcSecond, fields)) {
        const std::lock_guard<std::mutex> converting(ConversionLock);
        // Another thread may have converted it while this one waited.
        if (!readPublished(utcSecond, fields)) {
            fields = convert(static_cast<std::time_t>(utcSecond));
            publish(utcSecond, fields);
        }
    }
    LastConverted = {utcSecond, fields};
    return fields;
}

LocalTimeFields localTimeNow() {
    return localTimeAt(readWallClock().seconds);
}

LocalTimeFields localTimeByLastOffset(std::int64_t utcSecond) noexcept {
    const std::int64_t local = utcSecond + LastUtcOffset.load(std::memory_order_relaxed);
    const std::int64_t days = floorDivide(local, 86400);
    const std::int64_t secondOfDay = local - days * 86400;
    // The proleptic Gregorian date of a day count, in eras of 400 years that
    // start on 1 March, so that the leap day ends a year.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = floorDivide(shifted, 146097);
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year),
            static_cast<int>(month),
            static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1),
            static_cast<int>(secondOfDay / 3600),
            static_cast<int>(secondOfDay / 60 % 60),
            static_cast<int>(secondOfDay % 60)};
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

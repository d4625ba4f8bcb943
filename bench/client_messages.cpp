/*
 * Runs log statements in counted loops, so that a benchmark pays for one call into this code and
 * many statements. The loops for declined messages end each pass with a memory barrier, which
 * makes the compiler repeat the decision. The loops that write lines have no barrier and differ in
 * operands, level and numbering. The last two read the clock around each statement and leave the
 * differences in the caller's array.
 */
#include "client_messages.h"

#include "call_site.h"
#include "statement_clock.h"

using namespace Vostrel;

using VostrelBench::somethingElseHappens;

void logDeclinedByLevel(const Log::Channel& channel, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        VOSTREL_LOG(Log::Level::Verbose, channel) << "declined message " << i;
        somethingElseHappens();
    }
}

void logDeclinedByChannel(const Log::Channel& channel, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        VOSTREL_LOG(Log::Level::Error, channel) << "declined message " << i;
        somethingElseHappens();
    }
}

// Each pass takes the next channel, so the cost of reaching many different channels is included;
// the other declined loops stay on one.
void logDeclinedOnChannels(const Log::Channel* channels, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        VOSTREL_LOG(Log::Level::Error, channels[i]) << "declined message " << i;
        somethingElseHappens();
    }
}

// Steps through the array eight values at a time, one line per step: with count 2 the lines start
// at values[0] and values[8], and values[15] is the last one read. The array must hold 8 * count
// values.
template <class T>
void logOperands(const T* values, std::int64_t count) {
    for (const T* v = values; v < values + 8 * count; v += 8)
        VOSTREL_LOG(Log::Level::Message, Log::Channel())
            << v[0] << v[1] << v[2] << v[3] << v[4] << v[5] << v[6] << v[7];
}

void logIntegerOperands(const int* values, std::int64_t count) {
    logOperands(values, count);
}

void logDoubleOperands(const double* values, std::int64_t count) {
    logOperands(values, count);
}

void logNoOperands(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i)
        VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "";
}

// Numbering starts at `first`, so a run can continue where the last one ended: first 100 and count
// 50 give frames 100 to 149.
void logFrameMessages(const Log::Channel& render, int thread, std::int64_t first,
                      std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Message, render)
            << "frame " << i << " of thread " << thread << " took " << 16.6 << " ms";
}

// The thread number is unused and unnamed; it keeps the parameters the same as those of
// logFrameMessages.
void logRequestLines(const Log::Channel& render, int, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Message, render) << "request " << i << " served";
}

void logRequestTimeLines(const Log::Channel& render, int, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Message, render) << "request " << i << " took " << 16.6 << " ms";
}

void logFrameWarnings(const Log::Channel& render, int thread, std::int64_t first,
                      std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        VOSTREL_LOG(Log::Level::Warning, render)
            << "frame " << i << " of thread " << thread << " took " << 16.6 << " ms";
}

// The caller provides room for `count` entries in `ticks`. The index is an int, so the line
// streams an int, where logRequestLines streams a std::int64_t.
void timeRequestMessages(const Log::Channel& render, std::uint64_t* ticks, std::int64_t count) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        VOSTREL_LOG(Log::Level::Message, render) << "request " << i << " served";
        // This reading follows the end of the whole statement, so destroying its temporaries is
        // timed too, while storing the result is not.
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}

// The double comes from the caller at run time, unlike the constant 16.6 in logRequestTimeLines.
void timeRequestTimeMessages(const Log::Channel& render, std::uint64_t* ticks, std::int64_t count,
                             double took) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        VOSTREL_LOG(Log::Level::Message, render) << "request " << i << " took " << took << " ms";
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}

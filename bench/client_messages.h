// Log call sites as a main library has them, in a shared library of their
// own. Each function writes `count` messages; the loop keeps every message a
// separate decision (see client_messages.cpp).
#ifndef VOSTREL_BENCH_CLIENT_MESSAGES_H
#define VOSTREL_BENCH_CLIENT_MESSAGES_H

#include <vostrel/log.h>

#include <cstdint>

#define VOSTREL_BENCH_CLIENT_API __attribute__((visibility("default")))

// Verbose messages, above the current level: declined by the level alone.
VOSTREL_BENCH_CLIENT_API void logDeclinedByLevel(const Vostrel::Log::Channel& channel,
                                                 std::int64_t count);
// Error messages on a channel that is not enabled: declined by the channel.
VOSTREL_BENCH_CLIENT_API void logDeclinedByChannel(const Vostrel::Log::Channel& channel,
                                                   std::int64_t count);
// Error messages on channels[0], channels[1], ... channels[count - 1], none
// of them enabled: each declined by its own channel.
VOSTREL_BENCH_CLIENT_API void logDeclinedOnChannels(const Vostrel::Log::Channel* channels,
                                                    std::int64_t count);

// Lines of eight operands each, values[8 * i] .. values[8 * i + 7] for each
// i below count, at Message on channel 0; and lines of an empty text alone.
VOSTREL_BENCH_CLIENT_API void logIntegerOperands(const int* values, std::int64_t count);
VOSTREL_BENCH_CLIENT_API void logDoubleOperands(const double* values, std::int64_t count);
VOSTREL_BENCH_CLIENT_API void logNoOperands(std::int64_t count);

// A render thread's frame report, one whole line for each i in
// [first, first + count): "frame i of thread t took 16.6 ms". A Message line
// waits in a log file's buffer; a Warning line is written through at once.
VOSTREL_BENCH_CLIENT_API void logFrameMessages(const Vostrel::Log::Channel& render, int thread,
                                               std::int64_t first, std::int64_t count);
VOSTREL_BENCH_CLIENT_API void logFrameWarnings(const Vostrel::Log::Channel& render, int thread,
                                               std::int64_t first, std::int64_t count);

// The line with an int alone, "request i served", and with an int and a
// double, "request i took 16.6 ms", for each i in [first, first + count), at
// Message on the render channel.
VOSTREL_BENCH_CLIENT_API void logRequestLines(const Vostrel::Log::Channel& render, int thread,
                                              std::int64_t first, std::int64_t count);
VOSTREL_BENCH_CLIENT_API void logRequestTimeLines(const Vostrel::Log::Channel& render, int thread,
                                                  std::int64_t first, std::int64_t count);

// One Message line "request i served" for each i in [0, count), each
// statement timed on its own: ticks[i] is the i-th statement's time in ticks
// of the statement clock (statement_clock.h).
VOSTREL_BENCH_CLIENT_API void timeRequestMessages(const Vostrel::Log::Channel& render,
                                                  std::uint64_t* ticks, std::int64_t count);
// The same with an int, a double and short texts, "request i took 16.6 ms",
// `took` the double.
VOSTREL_BENCH_CLIENT_API void timeRequestTimeMessages(const Vostrel::Log::Channel& render,
                                                      std::uint64_t* ticks, std::int64_t count,
                                                      double took);

#endif

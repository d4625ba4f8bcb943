// The peers' call sites for the same messages, built like client_messages.cpp.
#ifndef VOSTREL_BENCH_PEER_MESSAGES_H
#define VOSTREL_BENCH_PEER_MESSAGES_H

#include <cstdint>
#include <memory>

#define VOSTREL_BENCH_PEER_API __attribute__((visibility("default")))

#if VOSTREL_BENCH_WITH_SPDLOG
namespace spdlog {
class logger;
}
// logger->debug(...) with the logger's level at info.
VOSTREL_BENCH_PEER_API void spdlogDeclinedDebug(const std::shared_ptr<spdlog::logger>& logger,
                                                std::int64_t count);
// loggers[i]->error(...) for each i below count, every logger's level off.
VOSTREL_BENCH_PEER_API void spdlogDeclinedOnLoggers(spdlog::logger* const* loggers,
                                                    std::int64_t count);
// logger.info("frame {} of thread {} took {} ms", i, thread, 16.6) for each i
// in [first, first + count).
VOSTREL_BENCH_PEER_API void spdlogFrameLines(spdlog::logger& logger, int thread, std::int64_t first,
                                             std::int64_t count);
// logger.info("request {} served", i) and logger.info("request {} took {}
// ms", i, 16.6) for each i in [first, first + count).
VOSTREL_BENCH_PEER_API void spdlogRequestLines(spdlog::logger& logger, int thread,
                                               std::int64_t first, std::int64_t count);
VOSTREL_BENCH_PEER_API void spdlogRequestTimeLines(spdlog::logger& logger, int thread,
                                                   std::int64_t first, std::int64_t count);
// The same at warning.
VOSTREL_BENCH_PEER_API void spdlogFrameWarnings(spdlog::logger& logger, int thread,
                                                std::int64_t first, std::int64_t count);
// logger.info("request {} served", i) for each i in [0, count), each timed as
// timeRequestMessages times ours.
VOSTREL_BENCH_PEER_API void spdlogTimedRequests(spdlog::logger& logger, std::uint64_t* ticks,
                                                std::int64_t count);
// logger.info("request {} took {} ms", i, took), timed the same way.
VOSTREL_BENCH_PEER_API void spdlogTimedRequestTimes(spdlog::logger& logger, std::uint64_t* ticks,
                                                    std::int64_t count, double took);
#endif

#if VOSTREL_BENCH_WITH_GLOG
// VLOG(2) with verbosity 0.
VOSTREL_BENCH_PEER_API void glogDeclinedVlog(std::int64_t count);
// LOG(INFO) << "frame " << i << " of thread " << thread << " took " << 16.6
// << " ms" for each i in [first, first + count).
VOSTREL_BENCH_PEER_API void glogFrameLines(int thread, std::int64_t first, std::int64_t count);
// LOG(INFO) << "request " << i << " took " << took << " ms" for each i in
// [0, count), each timed as timeRequestTimeMessages times ours.
VOSTREL_BENCH_PEER_API void glogTimedRequestTimes(std::uint64_t* ticks, std::int64_t count,
                                                  double took);
#endif

#endif

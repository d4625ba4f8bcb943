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
#endif

#if VOSTREL_BENCH_WITH_GLOG
// VLOG(2) with verbosity 0.
VOSTREL_BENCH_PEER_API void glogDeclinedVlog(std::int64_t count);
#endif

#endif

// spdlog set up to write our whole line: a logger named like our channel, at
// level info, writing our header's layout in local time, then the text.
#ifndef VOSTREL_BENCH_SPDLOG_LINE_LOGGER_H
#define VOSTREL_BENCH_SPDLOG_LINE_LOGGER_H

#include <spdlog/common.h>

#include <memory>

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
} // namespace spdlog

namespace VostrelBench {

std::shared_ptr<spdlog::logger> makeSpdlogLineLogger(spdlog::sink_ptr sink);
// The same as spdlog's asynchronous logger: the caller hands each message to
// `pool`'s queue (blocking while it is full), whose thread formats and writes it.
std::shared_ptr<spdlog::logger>
makeSpdlogAsyncLineLogger(spdlog::sink_ptr sink,
                          std::shared_ptr<spdlog::details::thread_pool> pool);

} // namespace VostrelBench

#endif

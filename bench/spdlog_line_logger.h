// spdlog set up to write our whole line: a logger named like our channel, at
// level info, writing our header's layout in local time, then the text.
#ifndef VOSTREL_BENCH_SPDLOG_LINE_LOGGER_H
#define VOSTREL_BENCH_SPDLOG_LINE_LOGGER_H

#include <spdlog/common.h>

#include <memory>

namespace spdlog {
class logger;
}

namespace VostrelBench {

std::shared_ptr<spdlog::logger> makeSpdlogLineLogger(spdlog::sink_ptr sink);

} // namespace VostrelBench

#endif

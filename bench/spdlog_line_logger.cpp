/*
 * Builds a logger outside spdlog's registry, so it lives only as long as the pointers its callers
 * hold.
 */
#include "spdlog_line_logger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

namespace VostrelBench {

std::shared_ptr<spdlog::logger> makeSpdlogLineLogger(spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>("render", std::move(sink));
    // set_formatter passes the formatter to the sinks the logger already has. With no line end
    // given, the platform's default follows each text.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%n %l][%Y/%m/%d:%H:%M:%S] %v", spdlog::pattern_time_type::local));
    logger->set_level(spdlog::level::info);
    return logger;
}

} // namespace VostrelBench

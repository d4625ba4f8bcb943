/*
 * Builds a synchronous and an asynchronous logger, both passed through one helper so that their
 * pattern and level cannot drift apart.
 */
#include "spdlog_line_logger.h"

#include <spdlog/async.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

namespace VostrelBench {

namespace {

std::shared_ptr<spdlog::logger> withLineFormat(std::shared_ptr<spdlog::logger> logger) {
    // No line end is given, so the formatter appends spdlog's default one.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%n %l][%Y/%m/%d:%H:%M:%S] %v", spdlog::pattern_time_type::local));
    logger->set_level(spdlog::level::info);
    return logger;
}

} // namespace

std::shared_ptr<spdlog::logger> makeSpdlogLineLogger(spdlog::sink_ptr sink) {
    return withLineFormat(std::make_shared<spdlog::logger>("render", std::move(sink)));
}

std::shared_ptr<spdlog::logger>
makeSpdlogAsyncLineLogger(spdlog::sink_ptr sink,
                          std::shared_ptr<spdlog::details::thread_pool> pool) {
    // The logger holds the pool only weakly: the caller must keep it alive while logging.
    return withLineFormat(std::make_shared<spdlog::async_logger>(
        "render", std::move(sink), std::move(pool), spdlog::async_overflow_policy::block));
}

} // namespace VostrelBench

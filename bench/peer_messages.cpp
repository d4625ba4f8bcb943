/*
 * Runs the spdlog and glog statements in counted loops, each library's part compiled only when its
 * macro is set. The declined loops rely on the caller to have set a level that rejects the
 * statement. The line loops number messages from `first`, so successive batches continue one
 * sequence: `first` 100 and `count` 100 give 100 to 199. The timed loops start at 0 and fill one
 * slot of the caller's array per statement.
 */
#include "peer_messages.h"

#include "call_site.h"
#include "statement_clock.h"

#if VOSTREL_BENCH_WITH_SPDLOG
#include <spdlog/spdlog.h>
#endif
#if VOSTREL_BENCH_WITH_GLOG
#include <glog/logging.h>
#endif

using VostrelBench::somethingElseHappens;

#if VOSTREL_BENCH_WITH_SPDLOG
void spdlogDeclinedDebug(const std::shared_ptr<spdlog::logger>& logger, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // spdlog tests the level inside the call, before formatting, so a declined message costs
        // the call and the test.
        logger->debug("declined message {}", i);
        somethingElseHappens();
    }
}

void spdlogDeclinedOnLoggers(spdlog::logger* const* loggers, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // The index does not wrap: `loggers` must hold at least `count` valid pointers.
        loggers[i]->error("declined message {}", i);
        somethingElseHappens();
    }
}

void spdlogFrameLines(spdlog::logger& logger, int thread, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        logger.info("frame {} of thread {} took {} ms", i, thread, 16.6);
}

void spdlogRequestLines(spdlog::logger& logger, int, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        logger.info("request {} served", i);
}

void spdlogRequestTimeLines(spdlog::logger& logger, int, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        logger.info("request {} took {} ms", i, 16.6);
}

void spdlogFrameWarnings(spdlog::logger& logger, int thread, std::int64_t first,
                         std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        logger.warn("frame {} of thread {} took {} ms", i, thread, 16.6);
}

void spdlogTimedRequests(spdlog::logger& logger, std::uint64_t* ticks, std::int64_t count) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        logger.info("request {} served", i);
        // The second reading is taken before ticksBetween runs, so neither the subtraction nor the
        // store is timed.
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}

void spdlogTimedRequestTimes(spdlog::logger& logger, std::uint64_t* ticks, std::int64_t count,
                             double took) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        logger.info("request {} took {} ms", i, took);
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}
#endif

#if VOSTREL_BENCH_WITH_GLOG
void glogDeclinedVlog(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // VLOG tests the verbosity first; when it declines, the operands are not streamed.
        VLOG(2) << "declined message " << i;
        somethingElseHappens();
    }
}

void glogFrameLines(int thread, std::int64_t first, std::int64_t count) {
    for (std::int64_t i = first; i < first + count; ++i)
        LOG(INFO) << "frame " << i << " of thread " << thread << " took " << 16.6 << " ms";
}

void glogTimedRequestTimes(std::uint64_t* ticks, std::int64_t count, double took) {
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start = VostrelBench::readTicks();
        LOG(INFO) << "request " << i << " took " << took << " ms";
        // glog sends the line when its temporary message object is destroyed at the statement's
        // end, so this reading covers the sending too.
        ticks[i] = VostrelBench::ticksBetween(start, VostrelBench::readTicks());
    }
}
#endif

// glog is configured process-wide; the cases that use it choose where its
// messages go through this one place.
#ifndef VOSTREL_BENCH_GLOG_OUTPUT_H
#define VOSTREL_BENCH_GLOG_OUTPUT_H

namespace VostrelBench {

enum class GlogOutput {
    DiscardingSink, // no file, no standard error: a sink that keeps nothing
    LogFile,        // glog's own INFO log file in the scratch directory
    StandardError,  // logtostderr
};

// Initialises glog on first use, then sends every later message to `output`.
// Leaving LogFile closes glog's file.
void useGlogOutput(GlogOutput output);

} // namespace VostrelBench

#endif

/*
 * Switches glog's process-wide output by setting its flags, file destinations and sink anew on
 * each call, so that any choice can follow any other. Calls must not overlap, because this state
 * and sinkAdded change without a lock.
 */
#include "glog_output.h"

#include "scratch_files.h"

#include <glog/logging.h>

namespace VostrelBench {

namespace {

// Keeps nothing: glog has formatted its prefix before it calls a sink.
class DiscardingSink : public google::LogSink {
public:
    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
              const char*, size_t) override {}
};

void initialiseOnce() {
    // The static initialiser runs once, as glog aborts on a second InitGoogleLogging.
    static const bool Done = [] {
        google::InitGoogleLogging("vostrel_log_bench");
        FLAGS_v = 0;
        FLAGS_alsologtostderr = false;
        FLAGS_stderrthreshold = google::GLOG_FATAL;
        return true;
    }();
    (void)Done;
}

} // namespace

void useGlogOutput(GlogOutput output) {
    initialiseOnce();
    static DiscardingSink* const Sink = new DiscardingSink;
    static bool sinkAdded = false;

    FLAGS_logtostderr = output == GlogOutput::StandardError;
    // An empty destination closes a severity's file and opens none.
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES;
         ++severity)
        google::SetLogDestination(severity, "");
    // INFO alone is enough: glog also writes higher severities to the INFO file.
    if (output == GlogOutput::LogFile)
        google::SetLogDestination(google::GLOG_INFO, scratchPath("glog.").c_str());

    const bool wantSink = output == GlogOutput::DiscardingSink;
    // Acting only on a change keeps repeated calls from adding the sink twice.
    if (wantSink && !sinkAdded) google::AddLogSink(Sink);
    if (!wantSink && sinkAdded) google::RemoveLogSink(Sink);
    sinkAdded = wantSink;
}

} // namespace VostrelBench

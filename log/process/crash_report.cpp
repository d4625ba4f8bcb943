// Composes each line in a buffer on the stack and writes it whole; the
// description of the other threads asks them for their frames first.
#include "process/crash_report.h"

#include "formatting/header_text.h"
#include "output/crash_output.h"
#include "output/file/log_file.h"
#include "platform/platform.h"
#include "process/backtrace.h"
#include "process/module_list.h"
#include "process/signal_description.h"
#include "process/startup_code.h"
#include "process/symbolizer.h"
#include "process/thread_gathering.h"
#include "process_state.h"
#include "services/crash_text.h"

#include <vostrel/log.h>

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

namespace Vostrel::Log::detail {
namespace {

constexpr std::size_t LineRoom = 2048;
// How long a second crashing thread waits for the first to end the process.
constexpr int DescriptionWaitMs = 2000;

const std::string NoPrefix;

// The thread describing a crash; 0 while none is.
std::atomic<long> Describer{0};

bool claimDescription() noexcept {
    const long self = Platform::currentThreadId();
    for (int waited = 0;; ++waited) {
        long none = 0;
        if (Describer.compare_exchange_strong(none, self)) return true;
        if (none == self || waited == DescriptionWaitMs) return false;
        const timespec oneMs{0, 1000000};
        nanosleep(&oneMs, nullptr);
    }
}

// How a description's lines are written: from a handler, after the log
// file's pending lines and to standard error too; or, from a thread that
// asked, as any line at Error, after which the process logs on.
using LineRoad = void (*)(const char* line, std::size_t size) noexcept;

void writeFromHandler(const char* line, std::size_t size) noexcept {
    writeCrashLine(line, size);
}

void writeAsLogged(const char* line, std::size_t size) noexcept {
    writeLine(line, size, true, NoReading);
}

// A line with its header; its newline goes in the byte kept back for it.
class CrashLine {
public:
    CrashLine() : text_(buffer_, sizeof buffer_ - 1) { putHeader(); }

    CrashText& text() { return text_; }

    void write(LineRoad road) noexcept {
        char* end = text_.end();
        *end = '\n';
        road(buffer_, text_.size() + 1);
    }

private:
    // As a full header on channel 0 reads, the prefix left out if it could
    // not leave room for the rest.
    void putHeader() noexcept {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const LocalTimeFields time = localTimeByLastOffset(now.tv_sec);
        const bool prefixFits = FixedHeaderRoom + HeaderPrefix.size() <= text_.room() / 2;
        FullHeaderPieces pieces{prefixFits ? HeaderPrefix : NoPrefix, 0, {}, Level::Error, time};
        if (preciseHeaders()) {
            pieces.precise = true;
            pieces.microseconds = static_cast<std::int32_t>(now.tv_nsec / 1000);
            pieces.threadId = Platform::currentThreadId();
        }
        text_.advance(composeFullHeader(text_.end(), pieces).size);
    }

    char buffer_[LineRoom];
    CrashText text_;
};

// One description at a time: its road and the modules its frames named.
struct Description {
    LineRoad road = nullptr;
    ModuleList modules;
};
Description Current;

// "<kind> signal SIGTERM (15), sent by kill from process 4242 of user 1000,
// on thread 4243"
void writeSignalLine(const char* kind, int signal, const siginfo_t* info) noexcept {
    CrashLine line;
    line.text().put(kind);
    line.text().put(" signal ");
    describeSignal(line.text(), signal, info);
    line.text().put(", on thread ");
    line.text().putDecimal(static_cast<unsigned long>(Platform::currentThreadId()));
    line.write(Current.road);
}

// The frames innermost first; the first of them is the interrupted
// instruction when `firstInterrupted`, and every other one a return address.
void writeFrames(const std::uintptr_t* frames, std::size_t count, bool firstInterrupted) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        CrashLine line;
        describeFrame(line.text(), i, frames[i], i > 0 || !firstInterrupted, Current.modules);
        line.write(Current.road);
    }
}

void writeInterruptedFrames(const void* context) noexcept {
    std::uintptr_t frames[MostThreadFrames];
    writeFrames(frames, interruptedFrames(context, frames, MostThreadFrames), true);
}

// `Thread 4243 "worker-1"`, and ` not answering` when it did not.
void writeThreadLine(const GatheredThread& thread) noexcept {
    CrashLine line;
    line.text().put("Thread ");
    line.text().putDecimal(static_cast<unsigned long>(thread.id));
    char name[64];
    Platform::threadName(thread.id, name, sizeof name);
    if (name[0] != '\0') {
        line.text().put(" \"");
        line.text().put(name);
        line.text().put('"');
    }
    if (!thread.answered) line.text().put(" not answering");
    line.write(Current.road);
}

void writeOtherThreads() noexcept {
    std::size_t notListed = 0;
    const std::size_t count = gatherOtherThreads(notListed);
    for (std::size_t i = 0; i < count; ++i) {
        const GatheredThread thread = gatheredThread(i);
        if (thread.id == 0) continue; // ended before it was asked
        writeThreadLine(thread);
        writeFrames(thread.frames, thread.frameCount, true);
    }
    if (notListed == 0) return;
    CrashLine line;
    line.text().putDecimal(notListed);
    line.text().put(" more threads not described");
    line.write(Current.road);
}

// "Module /path/lib.so build-id 5c1f...": each module a frame named, once.
void writeModuleLines() noexcept {
    for (std::size_t i = 0; i < Current.modules.count(); ++i) {
        CrashLine line;
        line.text().put("Module ");
        line.text().put(Current.modules.path(i));
        line.text().put(" build-id ");
        char buildId[2 * 64 + 1];
        line.text().put(readBuildId(Current.modules.path(i), buildId, sizeof buildId) ? buildId
                                                                                      : "unknown");
        line.write(Current.road);
    }
}

void beginDescription(LineRoad road) noexcept {
    Current.road = road;
    Current.modules.clear();
    beginDescribingFrames();
}

} // namespace

VOSTREL_STARTUP_CODE void prepareCrashReport() noexcept {
    prepareBacktrace();
    prepareThreadGathering();
    preciseHeaders();
    // A conversion now, so that a crash before the first header still
    // knows the offset of the local time.
    try {
        localTimeNow();
    } catch (...) {
    }
}

void reportCrash(int signal, const siginfo_t* info, const void* context) noexcept {
    if (!claimDescription()) return;
    beginDescription(writeFromHandler);
    writeSignalLine("Fatal", signal, info);
    writeInterruptedFrames(context);
    writeOtherThreads();
    writeModuleLines();
}

void reportTermination(int signal, const siginfo_t* info, const void* context) noexcept {
    if (!claimDescription()) return;
    beginDescription(writeFromHandler);
    writeSignalLine("Terminating", signal, info);
    writeInterruptedFrames(context);
    if (signal == SIGQUIT) writeOtherThreads();
    writeModuleLines();
}

void describeThreadsOnRequest(const void* returnAddress) noexcept {
    if (!claimDescription()) return;
    beginDescription(writeAsLogged);
    {
        CrashLine line;
        line.text().put("Threads described on request, from thread ");
        line.text().putDecimal(static_cast<unsigned long>(Platform::currentThreadId()));
        line.write(Current.road);
    }
    std::uintptr_t frames[MostThreadFrames];
    writeFrames(frames, framesFrom(returnAddress, frames, MostThreadFrames), false);
    writeOtherThreads();
    writeModuleLines();
    Describer.store(0);
}

} // namespace Vostrel::Log::detail

namespace Vostrel::Log {

void describeThreads() noexcept {
    // The handler that answers, before any thread is asked, where no
    // installation of the crash handlers came first.
    static const bool Prepared = (detail::prepareCrashReport(), true);
    (void)Prepared;
    detail::describeThreadsOnRequest(__builtin_return_address(0));
}

} // namespace Vostrel::Log

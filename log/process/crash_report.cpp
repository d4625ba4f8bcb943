// Composes each line in a buffer on the stack and writes it whole.
#include "process/crash_report.h"

#include "formatting/header_text.h"
#include "output/crash_output.h"
#include "process/backtrace.h"
#include "process/crash_text.h"
#include "process/signal_description.h"
#include "process_state.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

namespace Vostrel::Log::detail {
namespace {

constexpr std::size_t LineRoom = 2048;
constexpr std::size_t MostFrames = 48;
// How long a second crashing thread waits for the first to end the process.
constexpr int DescriptionWaitMs = 2000;

const std::string NoPrefix;

// The thread describing a crash; 0 while none is.
std::atomic<pid_t> Describer{0};

bool claimDescription() noexcept {
    const pid_t self = gettid();
    for (int waited = 0;; ++waited) {
        pid_t none = 0;
        if (Describer.compare_exchange_strong(none, self)) return true;
        if (none == self || waited == DescriptionWaitMs) return false;
        const timespec oneMs{0, 1000000};
        nanosleep(&oneMs, nullptr);
    }
}

// A line with its header; its newline goes in the byte kept back for it.
class CrashLine {
public:
    CrashLine() : text_(buffer_, sizeof buffer_ - 1) { putHeader(); }

    CrashText& text() { return text_; }

    void write() noexcept {
        char* end = text_.end();
        *end = '\n';
        writeCrashLine(buffer_, text_.size() + 1);
    }

private:
    // As a full header on channel 0 reads, the prefix left out if it could
    // not leave room for the rest.
    void putHeader() noexcept {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const LocalTimeFields time = localTimeByLastOffset(now.tv_sec);
        const bool prefixFits = FixedHeaderRoom + HeaderPrefix.size() <= text_.room() / 2;
        const FullHeaderPieces pieces{
            prefixFits ? HeaderPrefix : NoPrefix, 0, {}, Level::Error, time};
        text_.advance(composeFullHeader(text_.end(), pieces).size);
    }

    char buffer_[LineRoom];
    CrashText text_;
};

// "<kind> signal SIGTERM (15), sent by kill from process 4242 of user 1000,
// on thread 4243"
void writeSignalLine(const char* kind, int signal, const siginfo_t* info) noexcept {
    CrashLine line;
    line.text().put(kind);
    line.text().put(" signal ");
    describeSignal(line.text(), signal, info);
    line.text().put(", on thread ");
    line.text().putDecimal(static_cast<unsigned>(gettid()));
    line.write();
}

} // namespace

void prepareCrashReport() noexcept {
    prepareBacktrace();
    // A conversion now, so that a crash before the first header still
    // knows the offset of the local time.
    try {
        localTimeNow();
    } catch (...) {
    }
}

void reportCrash(int signal, const siginfo_t* info, const void* context) noexcept {
    if (!claimDescription()) return;
    writeSignalLine("Fatal", signal, info);
    std::uintptr_t frames[MostFrames];
    const std::size_t count = interruptedFrames(context, frames, MostFrames);
    for (std::size_t i = 0; i < count; ++i) {
        CrashLine line;
        describeFrame(line.text(), i, frames[i]);
        line.write();
    }
}

void reportTermination(int signal, const siginfo_t* info) noexcept {
    if (claimDescription()) writeSignalLine("Terminating", signal, info);
}

} // namespace Vostrel::Log::detail

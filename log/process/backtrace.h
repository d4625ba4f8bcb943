// The backtrace of a thread that a signal interrupted, one line of text a
// frame, for a crash handler.
#ifndef VOSTREL_LOG_PROCESS_BACKTRACE_H
#define VOSTREL_LOG_PROCESS_BACKTRACE_H

#include "process/crash_text.h"

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// Loads what the unwinder loads on its first use, so that a crash handler's
// backtrace loads and allocates nothing. Not async-signal-safe.
void prepareBacktrace() noexcept;

// The frames of the code that `context` (a handler's third argument)
// interrupted, innermost first: the interrupted instruction, then the return
// addresses of its callers; the handler's own frames are left out. Gives
// how many of `room` it filled.
std::size_t interruptedFrames(const void* context, std::uintptr_t* frames,
                              std::size_t room) noexcept;

// "#2 0x00007f6c1e2a4139 function+0x19 (/path/module.so+0x1139)": frame
// `index` at `address`, with the function and the module where they are known.
void describeFrame(CrashText& text, std::size_t index, std::uintptr_t address) noexcept;

} // namespace Vostrel::Log::detail

#endif

// The backtrace of a thread, one line of text a frame, for a crash handler:
// of the code that a signal interrupted, or of the calling thread's callers.
#ifndef VOSTREL_LOG_PROCESS_BACKTRACE_H
#define VOSTREL_LOG_PROCESS_BACKTRACE_H

#include "services/crash_text.h"
#include "process/module_list.h"

#include <cstddef>
#include <cstdint>

namespace Vostrel::Log::detail {

// Loads the unwinder, which backtrace() loads on its first use, so that a
// crash handler's backtrace loads and allocates nothing. Not
// async-signal-safe.
void prepareBacktrace() noexcept;

// The frames of the code that `context` (a handler's third argument)
// interrupted, innermost first: the interrupted instruction, then the return
// addresses of its callers; the handler's own frames are left out. Where the
// interrupted instruction lies in no executable mapping (a call through a
// null or wild function pointer), the caller is found from the return
// address on top of the stack. Gives how many of `room` it filled.
std::size_t interruptedFrames(const void* context, std::uintptr_t* frames,
                              std::size_t room) noexcept;

// The return addresses of the calling thread from `returnAddress` (one of
// its callers' return addresses) outwards. Gives how many of `room` it filled.
std::size_t framesFrom(const void* returnAddress, std::uintptr_t* frames,
                       std::size_t room) noexcept;

// Starts a description's frames: what describeFrame found for an earlier
// description (a module since unloaded, say) is looked up again.
void beginDescribingFrames() noexcept;

// "#2 0x00007f6c1e2a4139 function+0x19 (/path/module.so+0x1139)": frame
// `index` at `address`, with the function and the module where they are
// known, the module noted in `modules`. A frame that `isCall` (a return
// address) names the call: the address before it. For the describing
// thread alone.
void describeFrame(CrashText& text, std::size_t index, std::uintptr_t address, bool isCall,
                   ModuleList& modules) noexcept;

} // namespace Vostrel::Log::detail

#endif

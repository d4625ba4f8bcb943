// Frames from the unwinder behind backtrace(), which steps through the
// signal frame into the interrupted code; names from the symbolizer.
#include "process/backtrace.h"

#include "process/symbolizer.h"

#include <execinfo.h>
#include <ucontext.h>

namespace Vostrel::Log::detail {
namespace {

// Enough for the handler's own frames and the signal frame on top of the
// ones asked for.
constexpr std::size_t HandlerFrames = 16;
constexpr std::size_t MostFrames = 64;

std::uintptr_t interruptedInstruction(const void* context) {
    if (!context) return 0;
    const auto& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(machine.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(machine.pc);
#else
    (void)machine;
    return 0;
#endif
}

} // namespace

void prepareBacktrace() noexcept {
    void* frame[1];
    backtrace(frame, 1);
}

std::size_t interruptedFrames(const void* context, std::uintptr_t* frames,
                              std::size_t room) noexcept {
    if (room > MostFrames) room = MostFrames;
    void* all[MostFrames + HandlerFrames];
    const int count = backtrace(all, static_cast<int>(room + HandlerFrames));
    const std::uintptr_t interrupted = interruptedInstruction(context);
    for (int first = 0; first < count; ++first) {
        if (reinterpret_cast<std::uintptr_t>(all[first]) != interrupted) continue;
        std::size_t taken = 0;
        for (int i = first; i < count && taken < room; ++i)
            frames[taken++] = reinterpret_cast<std::uintptr_t>(all[i]);
        return taken;
    }
    // The unwinder could not step into the interrupted code (no unwind
    // information there): its instruction alone.
    if (interrupted == 0 || room == 0) return 0;
    frames[0] = interrupted;
    return 1;
}

void describeFrame(CrashText& text, std::size_t index, std::uintptr_t address) noexcept {
    CodeLocation location;
    locateCode(address, index > 0, location);
    text.put('#');
    text.putDecimal(index);
    text.put(' ');
    text.putHex(address, 2 * sizeof address);
    if (location.function[0] != '\0') {
        text.put(' ');
        text.put(location.function);
        text.put('+');
        text.putHex(location.functionOffset);
    }
    text.put(" (");
    if (location.module[0] == '\0') {
        text.put('?');
    } else {
        text.put(location.module);
        text.put('+');
        text.putHex(location.moduleAddress);
    }
    text.put(')');
}

} // namespace Vostrel::Log::detail

// Frames from the unwinder behind backtrace(), which reads the call frame
// information and steps through the signal frame into the interrupted code;
// names from the symbolizer.
#include "process/backtrace.h"

#include "process/startup_code.h"
#include "process/symbolizer.h"

#include <execinfo.h>
#include <ucontext.h>

namespace Vostrel::Log::detail {
namespace {

// Enough for the handler's own frames and the signal frame on top of the
// ones asked for.
constexpr std::size_t HandlerFrames = 16;
constexpr std::size_t MostFrames = 64;

// The interrupted thread's registers that the unwinder reads from the signal
// frame: its instruction, and where a call's return address lies.
struct Registers {
    std::uintptr_t instruction;
    std::uintptr_t stack;
    std::uintptr_t link; // the return address register, where there is one
};

#if defined(__x86_64__)
Registers registersOf(const ucontext_t& context) {
    return {static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]),
            static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]), 0};
}
void setRegisters(ucontext_t& context, const Registers& registers) {
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(registers.instruction);
    context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(registers.stack);
}
// After a call to a bad address: the return address on top of the stack,
// as if the callee had returned at once.
bool returnedAtOnce(Registers& registers) {
    if (registers.stack == 0) return false;
    registers.instruction = *reinterpret_cast<const std::uintptr_t*>(registers.stack);
    registers.stack += sizeof(std::uintptr_t);
    return true;
}
#elif defined(__aarch64__)
Registers registersOf(const ucontext_t& context) {
    return {static_cast<std::uintptr_t>(context.uc_mcontext.pc),
            static_cast<std::uintptr_t>(context.uc_mcontext.sp),
            static_cast<std::uintptr_t>(context.uc_mcontext.regs[30])};
}
void setRegisters(ucontext_t& context, const Registers& registers) {
    context.uc_mcontext.pc = registers.instruction;
    context.uc_mcontext.sp = registers.stack;
}
// After a branch with link to a bad address: the link register.
bool returnedAtOnce(Registers& registers) {
    if (registers.link == 0) return false;
    registers.instruction = registers.link;
    return true;
}
#else
Registers registersOf(const ucontext_t&) {
    return {0, 0, 0};
}
void setRegisters(ucontext_t&, const Registers&) {}
bool returnedAtOnce(Registers&) {
    return false;
}
#endif

// The unwound frames from the one at `first`.
std::size_t unwoundFrom(std::uintptr_t first, std::uintptr_t* frames, std::size_t room) {
    if (room > MostFrames) room = MostFrames;
    void* all[MostFrames + HandlerFrames];
    const int count = backtrace(all, static_cast<int>(room + HandlerFrames));
    for (int start = 0; start < count; ++start) {
        if (reinterpret_cast<std::uintptr_t>(all[start]) != first) continue;
        std::size_t taken = 0;
        for (int i = start; i < count && taken < room; ++i)
            frames[taken++] = reinterpret_cast<std::uintptr_t>(all[i]);
        return taken;
    }
    return 0;
}

// A call through a null or wild pointer leaves the unwinder nothing to read
// at the instruction. The signal frame's registers, which the unwinder reads
// to step into the interrupted code, are set for a moment as if the callee
// had returned, so that it steps into the caller; then put back, for the
// instruction to fault again when the handler returns.
std::size_t framesAfterBadCall(ucontext_t& context, std::uintptr_t* frames, std::size_t room) {
    const Registers interrupted = registersOf(context);
    Registers returned = interrupted;
    if (room < 2 || isExecutableCode(interrupted.instruction) || !returnedAtOnce(returned) ||
        !isExecutableCode(returned.instruction))
        return 0;
    setRegisters(context, returned);
    const std::size_t callers = unwoundFrom(returned.instruction, frames + 1, room - 1);
    setRegisters(context, interrupted);
    frames[0] = interrupted.instruction;
    if (callers > 0) return 1 + callers;
    frames[1] = returned.instruction;
    return 2;
}

// The locations that this description looked up, so that the frames that
// many threads share (the same wait, the same callers) are looked up once.
// Only the describing thread uses them.
struct KnownLocation {
    std::uintptr_t address;
    CodeLocation location;
};
constexpr std::size_t MostKnownLocations = 128;
KnownLocation Known[MostKnownLocations];
std::size_t KnownCount = 0;
CodeLocation Unkept;

const CodeLocation& locationOf(std::uintptr_t address) {
    for (std::size_t i = 0; i < KnownCount; ++i)
        if (Known[i].address == address) return Known[i].location;
    if (KnownCount == MostKnownLocations) {
        locateCode(address, Unkept);
        return Unkept;
    }
    KnownLocation& known = Known[KnownCount++];
    known.address = address;
    locateCode(address, known.location);
    return known.location;
}

} // namespace

void beginDescribingFrames() noexcept {
    KnownCount = 0;
}

VOSTREL_STARTUP_CODE void prepareBacktrace() noexcept {
    // An empty backtrace loads the unwinder (glibc opens libgcc_s on the
    // first call, which a handler must not) without walking a frame: a walk
    // would make the unwinder's code and ravo's call frame tables resident
    // at every launch, some 70 KiB, for a crash that mostly never comes. The
    // walk itself is async-signal-safe: the frame tables are found with
    // _dl_find_object, which takes no lock.
    void* frame[1];
    backtrace(frame, 0);
}

std::size_t interruptedFrames(const void* context, std::uintptr_t* frames,
                              std::size_t room) noexcept {
    if (!context || room == 0) return 0;
    // The handler's third argument is the signal frame's own record of the
    // registers, which the kernel reads back on the handler's return.
    auto& machine = *static_cast<ucontext_t*>(const_cast<void*>(context));
    const std::uintptr_t interrupted = registersOf(machine).instruction;
    const std::size_t unwound = unwoundFrom(interrupted, frames, room);
    if (unwound > 1) return unwound;
    if (const std::size_t taken = framesAfterBadCall(machine, frames, room)) return taken;
    // The unwinder could not step out of the interrupted code (no unwind
    // information there): its instruction alone.
    frames[0] = interrupted;
    return 1;
}

std::size_t framesFrom(const void* returnAddress, std::uintptr_t* frames,
                       std::size_t room) noexcept {
    return unwoundFrom(reinterpret_cast<std::uintptr_t>(returnAddress), frames, room);
}

void describeFrame(CrashText& text, std::size_t index, std::uintptr_t address, bool isCall,
                   ModuleList& modules) noexcept {
    if (isCall && address != 0) --address;
    const CodeLocation& location = locationOf(address);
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
        modules.note(location.module);
    }
    text.put(')');
}

} // namespace Vostrel::Log::detail

// The names of the signals that the handlers cover and the meanings of their
// codes, as tables of constants: nothing here may allocate or lock, since it
// runs in a signal handler.
#include "process/signal_description.h"

#include <cstdint>

namespace Vostrel::Log::detail {
namespace {

// Puts a signal into words by linear search of constant tables, appending to the caller's
// CrashText and keeping no state between calls. describeSignal writes the name and number first,
// then the meaning of si_code: it looks among the sender codes, which mean the same for any
// signal, and only when none matches asks faultMeaning for the table of that signal. A fault
// address or a sender's process and user ends the text where the code carries one.
// isFaultOfTheThread writes nothing and judges from the signal and the sign of si_code.
struct Named {
    int value;
    const char* text;
};

// A signal missing here still gets its text: describeSignal falls back to the word "signal", so 40
// would read "signal (40)".
constexpr Named SignalNames[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGXCPU, "SIGXCPU"},
};

// Codes that any signal can carry: who sent it.
constexpr Named SenderCodes[] = {
    {SI_USER, "sent by kill"},
    {SI_TKILL, "sent by tkill/raise"},
    {SI_QUEUE, "sent by sigqueue"},
    {SI_KERNEL, "sent by the kernel"},
    {SI_TIMER, "POSIX timer expired"},
    {SI_MESGQ, "POSIX message queue state changed"},
    {SI_ASYNCIO, "AIO request completed"},
};

// Each fault signal has its own table because their codes share numbers: SEGV_MAPERR, BUS_ADRALN
// and FPE_INTDIV are all 1.
constexpr Named SegmentationCodes[] = {
    {SEGV_MAPERR, "address not mapped"},
    {SEGV_ACCERR, "invalid permissions for mapped object"},
    {SEGV_BNDERR, "failed address bound checks"},
    {SEGV_PKUERR, "access denied by memory protection keys"},
};

constexpr Named BusCodes[] = {
    {BUS_ADRALN, "invalid address alignment"},
    {BUS_ADRERR, "nonexistent physical address"},
    {BUS_OBJERR, "object-specific hardware error"},
    {BUS_MCEERR_AR, "hardware memory error consumed on a machine check"},
    {BUS_MCEERR_AO, "hardware memory error detected in process but not consumed"},
};

constexpr Named IllegalInstructionCodes[] = {
    {ILL_ILLOPC, "illegal opcode"},          {ILL_ILLOPN, "illegal operand"},
    {ILL_ILLADR, "illegal addressing mode"}, {ILL_ILLTRP, "illegal trap"},
    {ILL_PRVOPC, "privileged opcode"},       {ILL_PRVREG, "privileged register"},
    {ILL_COPROC, "coprocessor error"},       {ILL_BADSTK, "internal stack error"},
};

constexpr Named ArithmeticCodes[] = {
    {FPE_INTDIV, "integer divide by zero"},           {FPE_INTOVF, "integer overflow"},
    {FPE_FLTDIV, "floating-point divide by zero"},    {FPE_FLTOVF, "floating-point overflow"},
    {FPE_FLTUND, "floating-point underflow"},         {FPE_FLTRES, "floating-point inexact result"},
    {FPE_FLTINV, "floating-point invalid operation"}, {FPE_FLTSUB, "subscript out of range"},
};

constexpr Named TrapCodes[] = {
    {TRAP_BRKPT, "process breakpoint"},
    {TRAP_TRACE, "process trace trap"},
    {TRAP_BRANCH, "process taken branch trap"},
    {TRAP_HWBKPT, "hardware breakpoint or watchpoint"},
};

template <std::size_t Count>
const char* find(const Named (&table)[Count], int value) noexcept {
    for (const Named& entry : table)
        if (entry.value == value) return entry.text;
    return nullptr;
}

// SIGABRT has a name above but is left out: abort() sends it to its own thread, so it brings no
// fault address.
bool isFaultSignal(int signal) noexcept {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
           signal == SIGTRAP;
}

const char* faultMeaning(int signal, int code) noexcept {
    switch (signal) {
    case SIGSEGV:
        return find(SegmentationCodes, code);
    case SIGBUS:
        return find(BusCodes, code);
    case SIGILL:
        return find(IllegalInstructionCodes, code);
    case SIGFPE:
        return find(ArithmeticCodes, code);
    case SIGTRAP:
        return find(TrapCodes, code);
    default:
        return nullptr;
    }
}

// kill, tkill and sigqueue name their sender.
bool namesSender(int code) noexcept {
    return code == SI_USER || code == SI_TKILL || code == SI_QUEUE;
}

} // namespace

bool isFaultOfTheThread(int signal, const siginfo_t* info) noexcept {
    // Codes of user-space senders are zero or negative, so a SIGSEGV from kill (SI_USER, 0) is no
    // fault here, while SEGV_MAPERR (1) and also SI_KERNEL are positive and count.
    return isFaultSignal(signal) && info && info->si_code > 0;
}

void describeSignal(CrashText& text, int signal, const siginfo_t* info) noexcept {
    const char* name = find(SignalNames, signal);
    text.put(name ? name : "signal");
    text.put(" (");
    text.putDecimal(static_cast<unsigned>(signal));
    text.put(')');
    if (!info) return;
    const int code = info->si_code;
    const char* meaning = find(SenderCodes, code);
    // A kernel code of its own (SI_KERNEL aside) comes with the address.
    const bool withAddress = !meaning && isFaultSignal(signal) && code > 0;
    // Must follow withAddress, which takes a null meaning as "no sender code"; the other way
    // round, SEGV_MAPERR would already have its meaning and lose its address.
    if (!meaning) meaning = faultMeaning(signal, code);
    text.put(", ");
    if (meaning) {
        text.put(meaning);
    } else {
        text.put("code ");
        if (code < 0) text.put('-');
        // Negated as unsigned, since -code overflows for the smallest int; code -60 gives 60 after
        // the minus sign.
        text.putDecimal(code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code));
    }
    if (withAddress) {
        text.put(", fault address ");
        text.putHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    // siginfo_t keeps si_pid and si_uid in a union with si_addr, so they are read only for codes
    // that fill them in.
    if (namesSender(code)) {
        text.put(" from process ");
        text.putDecimal(static_cast<unsigned>(info->si_pid));
        text.put(" of user ");
        text.putDecimal(info->si_uid);
    }
}

} // namespace Vostrel::Log::detail

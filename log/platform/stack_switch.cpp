// A call on another stack, for the signal handlers: written per processor,
// the same on every system (ELF and Mach-O alike), so both platform units
// share it.
#include "platform/platform.h"

// The switch of stacks: the caller's frame pointer holds where its stack
// was, and the call frame information says so, so that an unwinder on the
// new stack finds its way back to the old one. Assembled with the rest of
// this unit, under a name of its own (the same on ELF and Mach-O).
#if defined(__APPLE__)
#define VOSTREL_TEXT_SECTION ".pushsection __TEXT,__text,regular,pure_instructions\n"
#else
#define VOSTREL_TEXT_SECTION ".pushsection .text\n"
#endif

#if defined(__x86_64__)
#define VOSTREL_HAS_STACK_SWITCH 1
asm(VOSTREL_TEXT_SECTION R"(
    .p2align 4
vostrel_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rdi
    movq %rdi, %rsp
    movq %rdx, %rdi
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .popsection
)");
#elif defined(__aarch64__)
#define VOSTREL_HAS_STACK_SWITCH 1
asm(VOSTREL_TEXT_SECTION R"(
    .p2align 2
vostrel_call_on_stack:
    .cfi_startproc
    stp x29, x30, [sp, #-16]!
    .cfi_def_cfa_offset 16
    .cfi_offset w30, -8
    .cfi_offset w29, -16
    mov x29, sp
    .cfi_def_cfa w29, 16
    and x0, x0, #-16
    mov sp, x0
    mov x0, x2
    blr x1
    mov sp, x29
    .cfi_def_cfa wsp, 16
    ldp x29, x30, [sp], #16
    .cfi_def_cfa_offset 0
    .cfi_restore w30
    .cfi_restore w29
    ret
    .cfi_endproc
    .popsection
)");
#endif

#if defined(VOSTREL_HAS_STACK_SWITCH)
extern "C" void vostrelCallOnStack(void* stackTop, void (*function)(void*),
                                   void* argument) asm("vostrel_call_on_stack");
#endif

namespace Vostrel::Platform {

bool callOnStack(void* stackTop, void (*function)(void*), void* argument) noexcept {
#if defined(VOSTREL_HAS_STACK_SWITCH)
    vostrelCallOnStack(stackTop, function, argument);
    return true;
#else
    (void)stackTop, (void)function, (void)argument;
    return false;
#endif
}

} // namespace Vostrel::Platform

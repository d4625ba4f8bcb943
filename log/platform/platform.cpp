#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#if !defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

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

#if defined(__APPLE__)

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string&) {
    return "@executable_path/" + fileName;
}

void provideDefaultLogDirectory(const std::string&) {}

#else

namespace {

// The kernel's own record of the executable: symlinks resolved, whatever
// argv[0] or the working directory say.
std::optional<std::string> runningExecutable(std::string& reason) {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            reason = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The log directory holds what the application says about its user's work.
constexpr mode_t OwnerOnly = 0700;

} // namespace

std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string& reason) {
    std::optional<std::string> executable = runningExecutable(reason);
    if (!executable) return std::nullopt;
    const std::string::size_type lastSlash = executable->rfind('/');
    if (executable->empty() || executable->front() != '/' || lastSlash == std::string::npos) {
        reason = "the running executable's path is not absolute: " + *executable;
        return std::nullopt;
    }
    return executable->substr(0, lastSlash + 1) + fileName;
}

void provideDefaultLogDirectory(const std::string& home) {
    // An empty home would put the directory at the root of the file system.
    if (home.empty()) return;
    // mkdir makes no parents, so a missing home stays missing; an existing
    // directory (EEXIST) is left as it is, whatever its mode.
    const std::string library = home + "/Library";
    mkdir(library.c_str(), OwnerOnly);
    mkdir((library + "/Logs").c_str(), OwnerOnly);
}

#endif

#if defined(__linux__)

bool replaceDescriptor(int source, int target) {
    return dup3(source, target, O_CLOEXEC) == target;
}

namespace {
int membarrier(int command) {
    return static_cast<int>(syscall(SYS_membarrier, command, 0, 0));
}
} // namespace

bool prepareFenceAllThreads() {
    const int supported = membarrier(MEMBARRIER_CMD_QUERY);
    return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
           membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool fenceAllThreads() noexcept {
    return membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

void nameThisThread(const char* name) noexcept {
    pthread_setname_np(pthread_self(), name);
}

bool runAtQuickExit(void (*action)()) {
    return std::at_quick_exit(action) == 0;
}

#else

// Not asked of C libraries whose quick_exit is not known to be there (older
// macOS has none).
bool runAtQuickExit(void (*)()) {
    return false;
}

bool replaceDescriptor(int source, int target) {
    // No dup3: close-on-exec is set right after, as a fork+exec in between
    // would otherwise hand the log file to the program it runs.
    if (dup2(source, target) != target) return false;
    fcntl(target, F_SETFD, FD_CLOEXEC);
    return true;
}

bool prepareFenceAllThreads() {
    return false;
}

bool fenceAllThreads() noexcept {
    return false;
}

void nameThisThread(const char* name) noexcept {
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    (void)name;
#endif
}

#endif

} // namespace Vostrel::Platform

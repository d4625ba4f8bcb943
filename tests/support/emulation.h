// Tests that an emulator cannot carry, in a cross build whose every test runs
// under qemu-user (scripts/test-arm64): each skips itself there and says why,
// so that the stage's count shows it as skipped, not passed.
#ifndef VOSTREL_TESTS_SUPPORT_EMULATION_H
#define VOSTREL_TESTS_SUPPORT_EMULATION_H

#include <gtest/gtest.h>

#include <string>

namespace emulation {

#if defined(VOSTREL_TESTS_EMULATOR)
inline constexpr const char* Emulator = VOSTREL_TESTS_EMULATOR;
#else
inline constexpr const char* Emulator = nullptr;
#endif

inline bool underEmulation() {
    return Emulator != nullptr;
}

// `err` without the notes that the emulator itself adds to a program's
// standard error ("qemu: uncaught target signal 11 (Segmentation fault) -
// core dumped" when the program dies by a signal), which are not the
// program's output.
inline std::string withoutEmulatorNotes(const std::string& err) {
    if (!underEmulation()) return err;
    const std::string note = std::string(Emulator).substr(0, 4) + ": ";
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, note.size(), note) != 0) kept.append(err, at, end - at);
        at = end;
    }
    return kept;
}

// The environment entry that preloads `library` into a program that a test
// starts: under the emulator the host's loader would try it first (and say
// so on standard error), so the emulator hands it to the program's own.
inline std::string preloading(const std::string& library) {
    return (underEmulation() ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + library;
}

} // namespace emulation

// Skips the test under the emulator, with `reason` (what the emulator does
// otherwise than the kernel) in the test's output.
#define VOSTREL_SKIP_UNDER_EMULATION(reason)                                                       \
    do {                                                                                           \
        if (::emulation::underEmulation())                                                         \
            GTEST_SKIP() << ::emulation::Emulator << " cannot carry this test: " << (reason);      \
    } while (false)

#endif

// The lines that a signal handler writes on how the process ends, piece by
// piece: the local time without the platform's conversion, the signal's
// description, the symbols of code; and, in a child that the signal ends,
// where the lines go and the header they carry.
#include "formatting/local_time.h"
#include "portable_platform.h"
#include "services/crash_text.h"
#include "process/signal_description.h"
#include "process/symbolizer.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

using namespace Vostrel;
using vostrel_test::readFile;
using vostrel_test::ScratchDir;

extern "C" __attribute__((noinline, used)) int crash_lines_test_function(int x) {
    return x * 3 + 1;
}

namespace crash_lines_test {
struct Frame {};
__attribute__((noinline, used)) int render(Frame&, int pass) {
    return pass * 5 + 2;
}
} // namespace crash_lines_test

namespace {

std::string text(const Log::detail::LocalTimeFields& t) {
    std::ostringstream out;
    out << t.year << "/" << t.month << "/" << t.day << " " << t.hours << ":" << t.minutes << ":"
        << t.seconds;
    return out.str();
}

void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// The calendar arithmetic against the platform's conversion, in zones east
// and west of UTC and with half-hour offsets, across the edges of days,
// months, leap days, years and the epoch.
TEST(LocalTimeByLastOffset, AgreesWithThePlatformsConversion) {
    const char* zones[] = {"UTC", "Asia/Kolkata", "America/St_Johns", "Pacific/Kiritimati",
                           "America/Los_Angeles"};
    const std::int64_t instants[] = {
        0,            // 1970-01-01 00:00:00
        -1,           // 1969-12-31 23:59:59
        951782400,    // 2000-02-29 00:00:00
        951868799,    // 2000-02-29 23:59:59
        1709164800,   // 2024-02-29 00:00:00
        1735669800,   // 2024-12-31 18:30:00
        1735689599,   // 2024-12-31 23:59:59
        4107542399,   // 2100-02-28 23:59:59
        -2208988800,  // 1900-01-01 00:00:00
        253402128000, // 9999-12-30 00:00:00
    };
    for (const char* zone : zones) {
        useZone(zone);
        for (std::int64_t instant : instants) {
            const Log::detail::LocalTimeFields converted = Log::detail::localTimeAt(instant);
            const Log::detail::LocalTimeFields computed =
                Log::detail::localTimeByLastOffset(instant);
            EXPECT_EQ(text(computed), text(converted)) << zone << " at " << instant;
        }
    }
}

struct DescriptionCase {
    int signal;
    int code;
    std::uintptr_t address;
    pid_t sender;
    const char* text;
};

// Each signal's own codes, the fault address only for a fault, the sender
// only for a signal that a process sent.
TEST(SignalDescription, NamesTheSignalItsCodeAndTheAddressOrTheSender) {
    const DescriptionCase cases[] = {
        {SIGSEGV, SEGV_ACCERR, 0x10, 0,
         "SIGSEGV (11), invalid permissions for mapped object, fault address 0x10"},
        {SIGBUS, BUS_ADRALN, 0xabc1, 0,
         "SIGBUS (7), invalid address alignment, fault address 0xabc1"},
        {SIGFPE, FPE_INTDIV, 0x4000, 0, "SIGFPE (8), integer divide by zero, fault address 0x4000"},
        {SIGTRAP, SI_KERNEL, 0, 0, "SIGTRAP (5), sent by the kernel"},
        {SIGTERM, SI_USER, 0, 4242, "SIGTERM (15), sent by kill from process 4242 of user 7"},
        {SIGABRT, SI_TKILL, 0, 99, "SIGABRT (6), sent by tkill/raise from process 99 of user 7"},
        {SIGTERM, SI_QUEUE, 0, 31, "SIGTERM (15), sent by sigqueue from process 31 of user 7"},
        {SIGSEGV, SI_USER, 0, 12, "SIGSEGV (11), sent by kill from process 12 of user 7"},
        {SIGSEGV, 77, 0, 0, "SIGSEGV (11), code 77, fault address 0x0"},
    };
    for (const DescriptionCase& c : cases) {
        siginfo_t info{};
        info.si_signo = c.signal;
        info.si_code = c.code;
        if (c.sender) {
            info.si_pid = c.sender;
            info.si_uid = 7;
        } else {
            info.si_addr = reinterpret_cast<void*>(c.address);
        }
        char buffer[256];
        Log::detail::CrashText description(buffer, sizeof buffer);
        Log::detail::describeSignal(description, c.signal, &info);
        EXPECT_EQ(std::string(description.data(), description.size()), c.text);
    }
}

// A fault of the thread comes back when its instruction runs again; the same
// signal sent by a process (SI_USER is 0) does not.
TEST(SignalDescription, TellsAFaultOfTheThreadFromTheSameSignalSent) {
    const struct {
        int signal;
        int code;
        bool fault;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, true}, {SIGBUS, BUS_ADRERR, true},  {SIGFPE, FPE_INTDIV, true},
        {SIGILL, ILL_ILLOPN, true},   {SIGTRAP, TRAP_BRKPT, true}, {SIGSEGV, SI_USER, false},
        {SIGSEGV, SI_TKILL, false},   {SIGSEGV, SI_QUEUE, false},  {SIGFPE, SI_USER, false},
        {SIGTERM, SI_USER, false},    {SIGABRT, SI_TKILL, false},
    };
    for (const auto& c : cases) {
        siginfo_t info{};
        info.si_signo = c.signal;
        info.si_code = c.code;
        EXPECT_EQ(Log::detail::isFaultOfTheThread(c.signal, &info), c.fault)
            << sigabbrev_np(c.signal) << " with code " << c.code;
    }
}

std::string ownExecutable() {
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
}

TEST(Symbolizer, NamesTheFunctionAndTheModuleOfCode) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM("the module that holds an address");
    const auto function = reinterpret_cast<std::uintptr_t>(&crash_lines_test_function);
    Log::detail::CodeLocation location;

    Log::detail::locateCode(function + 2, location);
    EXPECT_EQ(std::string(location.module), ownExecutable());
    EXPECT_STREQ(location.function, "crash_lines_test_function");
    EXPECT_EQ(location.functionOffset, 2u);

    // Code of a shared library, whose symbols only .dynsym may hold.
    Log::detail::locateCode(reinterpret_cast<std::uintptr_t>(&::getpid), location);
    EXPECT_NE(std::string(location.module).find("libc.so"), std::string::npos) << location.module;
    EXPECT_NE(std::string(location.function).find("getpid"), std::string::npos)
        << location.function;
    EXPECT_EQ(location.functionOffset, 0u);
}

TEST(Symbolizer, DemanglesCxxNames) {
    VOSTREL_SKIP_ON_PORTABLE_PLATFORM("the module that holds an address");
    const auto function = reinterpret_cast<std::uintptr_t>(&crash_lines_test::render);
    Log::detail::CodeLocation location;
    Log::detail::locateCode(function + 1, location);
    EXPECT_STREQ(location.function, "crash_lines_test::render(crash_lines_test::Frame&, int)");
    EXPECT_EQ(location.functionOffset, 1u);
}

// The note as the loader mapped it, read with the loader's own lock.
std::string loadedBuildIdOf(const std::string& module) {
    struct Search {
        std::string module, buildId;
    } search{module, ""};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& search = *static_cast<Search*>(data);
            const bool main = info->dlpi_name[0] == '\0';
            if (!main && search.module != info->dlpi_name) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE) continue;
                const auto* at =
                    reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
                const auto* end = at + segment.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const unsigned char* description =
                        at + sizeof *note + ((note->n_namesz + 3) & ~3u);
                    if (note->n_type == NT_GNU_BUILD_ID) {
                        static const char Hex[] = "0123456789abcdef";
                        for (unsigned b = 0; b < note->n_descsz; ++b) {
                            search.buildId += Hex[description[b] >> 4];
                            search.buildId += Hex[description[b] & 0xf];
                        }
                        return 1;
                    }
                    at = description + ((note->n_descsz + 3) & ~3u);
                }
            }
            return main ? 1 : 0;
        },
        &search);
    return search.buildId;
}

TEST(Symbolizer, ReadsAModulesBuildIdAndNoneWhereThereIsNone) {
    const std::string own = ownExecutable();
    const std::string loaded = loadedBuildIdOf(own);
    ASSERT_FALSE(loaded.empty()) << "the test executable is linked with a build-id";
    char buildId[129];
    ASSERT_TRUE(Log::detail::readBuildId(own.c_str(), buildId, sizeof buildId));
    EXPECT_EQ(buildId, loaded);

    ScratchDir dir;
    const std::string plain = dir.file("not-elf");
    std::FILE* file = std::fopen(plain.c_str(), "w");
    std::fputs("not an ELF file", file);
    std::fclose(file);
    EXPECT_FALSE(Log::detail::readBuildId(plain.c_str(), buildId, sizeof buildId));
    EXPECT_FALSE(Log::detail::readBuildId("/no/such/module.so", buildId, sizeof buildId));
}

TEST(Symbolizer, FindsNoModuleForAnonymousMemoryAndNothingForAnUnmappedAddress) {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    Log::detail::CodeLocation location;
    Log::detail::locateCode(reinterpret_cast<std::uintptr_t>(page) + 8, location);
    EXPECT_STREQ(location.module, "");
    EXPECT_STREQ(location.function, "");
    munmap(page, 4096);

    Log::detail::locateCode(8, location);
    EXPECT_STREQ(location.module, "");
    EXPECT_STREQ(location.function, "");
}

// ---------------------------------------------------------------- a child

enum class Output { OwnLogFile, StandardError, CallersStream };

struct OutputCase {
    const char* name;
    Output output;
    bool inLogFile;
    bool onStandardError;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class CrashLinesOutput : public ::testing::TestWithParam<OutputCase> {
protected:
    ScratchDir dir;
    const std::string logPath = dir.file("crash.log");
    const std::string errorPath = dir.file("stderr");
};

// Raised in a child that logs one Error line with the prefix "tool", its
// standard error into a file; the handler's line must end it by SIGTERM.
[[noreturn]] void logThenTerminate(Output output, const std::string& logPath,
                                   const std::string& errorPath) {
    const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(error, STDERR_FILENO);
    Log::installCrashHandlers();
    Log::setHeaderPrefix("tool");
    static std::ostringstream callers;
    if (output == Output::OwnLogFile) Log::setLogFile(logPath);
    if (output == Output::StandardError) Log::setStream(std::cerr);
    if (output == Output::CallersStream) Log::setStream(callers);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "before the signal";
    std::raise(SIGTERM);
    std::_Exit(1);
}

std::size_t occurrences(const std::string& text, const std::string& of) {
    std::size_t count = 0;
    for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + 1))
        ++count;
    return count;
}

// The local time in a full header on channel 0 with the prefix "tool", as
// seconds of a calendar without zones; -1 without such a header.
std::int64_t headerTime(const std::string& line) {
    const std::string opening = "[tool Error][";
    std::tm fields{};
    int consumed = 0;
    if (line.compare(0, opening.size(), opening) != 0 ||
        std::sscanf(line.c_str() + opening.size(), "%4d/%2d/%2d:%2d:%2d:%2d] %n", &fields.tm_year,
                    &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                    &fields.tm_sec, &consumed) != 6 ||
        consumed != 21)
        return -1;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    return timegm(&fields);
}

// By the clock that the crash line reads: std::time() reads a coarser one,
// which can lag it by a tick at a second's edge.
std::int64_t localTimeNow() {
    timespec precise{};
    clock_gettime(CLOCK_REALTIME, &precise);
    const std::time_t now = precise.tv_sec;
    std::tm fields{};
    localtime_r(&now, &fields);
    return timegm(&fields);
}

// The line that names the signal goes to the output that was current, and to
// standard error besides when that was the facility's own log file, once to
// each, after the line logged before; in a header as a full header gives
// it, in local time (a zone with a half-hour offset, so that a lost offset
// shows).
TEST_P(CrashLinesOutput, GoOnceToEachOfItsPlacesInTheHeaderForm) {
    useZone("Asia/Kolkata");
    const OutputCase& c = GetParam();
    const std::int64_t before = localTimeNow();
    EXPECT_EXIT(logThenTerminate(c.output, logPath, errorPath), testing::KilledBySignal(SIGTERM),
                "");
    const std::int64_t after = localTimeNow();

    const std::string signalLine = "Terminating signal SIGTERM (15), sent by tkill/raise";
    const std::string log = readFile(logPath), error = readFile(errorPath);
    EXPECT_EQ(occurrences(log, signalLine), c.inLogFile ? 1u : 0u) << log;
    EXPECT_EQ(occurrences(error, signalLine), c.onStandardError ? 1u : 0u) << error;

    const std::string& lines = c.inLogFile ? log : error;
    const std::size_t ending = lines.find(signalLine);
    ASSERT_NE(ending, std::string::npos) << lines;
    if (c.output != Output::CallersStream) {
        EXPECT_LT(lines.find("before the signal\n"), ending) << lines;
    }
    const std::int64_t endingTime = headerTime(lines.substr(lines.rfind('\n', ending) + 1));
    EXPECT_GE(endingTime, before) << lines;
    EXPECT_LE(endingTime, after) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CrashLinesOutput,
    ::testing::Values(OutputCase{"OwnLogFile", Output::OwnLogFile, true, true},
                      OutputCase{"StandardError", Output::StandardError, false, true},
                      OutputCase{"CallersStream", Output::CallersStream, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

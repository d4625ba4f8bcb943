// The facility's writes to an output whose far end is gone: the write fails,
// SIGPIPE and SIGXFSZ keep their default disposition (which would end this
// process), and the thread's mask and pending signals are as they were.
#include "output/quiet_broken_output.h"
#include "output/write_whole.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Log = Vostrel::Log;
using Vostrel::Log::detail::writeMayRaise;
using Vostrel::Log::detail::writevWhole;
using Vostrel::Log::detail::writeWhole;

void restoreDefaultDispositions() {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGPIPE);
    sigaddset(&both, SIGXFSZ);
    pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

// The write end of a pipe whose reader has gone.
int brokenPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    close(ends[0]);
    return ends[1];
}

bool isPending(int signal) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

bool isBlocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

// ------------------------------------------------ what the thread had ----

struct Before {
    const char* name;
    bool blocked;
    bool pending;
};

void PrintTo(const Before& before, std::ostream* out) {
    *out << before.name;
}

class SignalBeforeTheWrite : public ::testing::TestWithParam<Before> {};

// A SIGPIPE that the thread had pending stays; the one the write raised goes.
TEST_P(SignalBeforeTheWrite, StaysAsItWasAndTheWritesOwnIsTakenBack) {
    restoreDefaultDispositions();
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (GetParam().blocked) pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (GetParam().pending) pthread_kill(pthread_self(), SIGPIPE);
    const int fd = brokenPipe();
    ASSERT_GE(fd, 0);

    errno = 0;
    writeWhole(fd, "line\n", 5);
    const int error = errno;
    close(fd);

    EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(isBlocked(SIGPIPE), GetParam().blocked);
    EXPECT_EQ(isPending(SIGPIPE), GetParam().pending);
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, SignalBeforeTheWrite,
                         ::testing::Values(Before{"Unblocked", false, false},
                                           Before{"Blocked", true, false},
                                           Before{"BlockedAndPending", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------- the two writers ----

enum class Writer { Whole, Pieces };
enum class Fault { ReaderGone, PastFileSizeLimit };

struct WriteCase {
    const char* name;
    Writer writer;
    Fault fault;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FailedWrite, EndsNothingAndLeavesNoSignalBehind) {
    const WriteCase& c = GetParam();
    restoreDefaultDispositions();
    const vostrel_test::ScratchDir directory;
    constexpr rlim_t Limit = 4096;
    int fd;
    if (c.fault == Fault::ReaderGone) {
        fd = brokenPipe();
    } else {
        fd = open(directory.file("limited").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = Limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ASSERT_GE(fd, 0);
    const std::string text(3 * Limit, 'x');

    errno = 0;
    if (c.writer == Writer::Whole) {
        writeWhole(fd, text.data(), text.size());
    } else {
        std::string head = text.substr(0, 100);
        iovec pieces[2] = {{&head[0], head.size()}, {const_cast<char*>(text.data()), text.size()}};
        writevWhole(fd, pieces, 2);
    }
    const int error = errno;
    close(fd);

    EXPECT_EQ(error, c.fault == Fault::ReaderGone ? EPIPE : EFBIG);
    EXPECT_FALSE(isPending(SIGPIPE));
    EXPECT_FALSE(isPending(SIGXFSZ));
    EXPECT_FALSE(isBlocked(SIGPIPE));
    EXPECT_FALSE(isBlocked(SIGXFSZ));
    if (c.fault == Fault::PastFileSizeLimit) {
        EXPECT_EQ(vostrel_test::readFile(directory.file("limited")).size(), Limit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, FailedWrite,
    ::testing::Values(WriteCase{"WholeReaderGone", Writer::Whole, Fault::ReaderGone},
                      WriteCase{"WholePastLimit", Writer::Whole, Fault::PastFileSizeLimit},
                      WriteCase{"PiecesReaderGone", Writer::Pieces, Fault::ReaderGone},
                      WriteCase{"PiecesPastLimit", Writer::Pieces, Fault::PastFileSizeLimit}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------ which outputs can raise ----

TEST(WriteMayRaise, PipesSocketsAndLimitedFilesButNotCharacterDevices) {
    const vostrel_test::ScratchDir directory;
    int ends[2], sockets[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int file = open(directory.file("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(null, 0);
    ASSERT_GE(file, 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "RLIMIT_FSIZE is limited already";

    EXPECT_TRUE(writeMayRaise(ends[1]));
    EXPECT_TRUE(writeMayRaise(sockets[0]));
    EXPECT_FALSE(writeMayRaise(null));
    EXPECT_FALSE(writeMayRaise(file));
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_TRUE(writeMayRaise(file));
    EXPECT_FALSE(writeMayRaise(null));
    EXPECT_TRUE(writeMayRaise(-1)) << "cannot tell: guard it";

    for (int fd : {ends[0], ends[1], sockets[0], sockets[1], null, file})
        close(fd);
}

// ------------------------------------------------ through the facility ----

// Standard error that was /dev/null, and so needed no guard, is replaced by
// a broken pipe: within a second the facility sees it.
TEST(BrokenStandardError, ReplacedAfterALineIsSeenWithinASecond) {
    restoreDefaultDispositions();
    Log::addTerseChannel(Log::Channel());
    Log::setStream(std::cerr);
    std::cerr.flush();
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(dup2(null, 2), 0);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "to /dev/null";
    const int broken = brokenPipe();
    ASSERT_GE(dup2(broken, 2), 0);

    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &start);
    do
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    while (now.tv_sec == start.tv_sec);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "into the broken pipe";

    dup2(saved, 2);
    for (int fd : {saved, null, broken})
        close(fd);
    EXPECT_FALSE(isPending(SIGPIPE));
}

// C's stderr holds text of its own, so the line goes through std::cerr and
// C's buffer, which write it out at its line end.
TEST(BrokenStandardError, ThroughCsBufferedStderr) {
    restoreDefaultDispositions();
    Log::setStream(std::cerr);
    static char buffer[256];
    ASSERT_EQ(std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer), 0);
    const int saved = dup(2);
    const int broken = brokenPipe();
    ASSERT_GE(dup2(broken, 2), 0);

    std::fputs("first, ", stderr);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "second";
    const bool failed = std::ferror(stderr) != 0;

    dup2(saved, 2);
    close(saved);
    close(broken);
    std::clearerr(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    EXPECT_TRUE(failed) << "the line never reached the broken pipe";
    EXPECT_FALSE(isPending(SIGPIPE));
}

// A caller's stream over a file buffer: the line that fills its buffer and
// the flush that Log::flush asks for both meet the broken pipe.
TEST(BrokenCallerStream, LinesAndTheFlushFailQuietly) {
    restoreDefaultDispositions();
    const int fd = brokenPipe();
    ASSERT_GE(fd, 0);
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out, 256);
    std::ostream out(&buffer);
    Log::setStream(out);

    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "short";
    Log::flush();
    EXPECT_FALSE(out.good());
    out.clear();
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << std::string(4096, 'x');
    EXPECT_FALSE(out.good());
    EXPECT_FALSE(isPending(SIGPIPE));
    Log::setStream(std::cerr);
    // The buffer's own destructor writes what it still holds.
    signal(SIGPIPE, SIG_IGN);
}

// --------------------------------------------------- pieces in pieces ----

void onInterruption(int) {}

// writevWhole through a one-page pipe drained in small reads, its writer
// interrupted again and again by a signal whose handler does not restart
// the call: every byte arrives once, in order, the empty pieces included.
TEST(WritevWhole, ResumesAfterPartialWritesAndInterruptions) {
    struct sigaction interruption {};
    interruption.sa_handler = onInterruption;
    sigemptyset(&interruption.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interruption, nullptr), 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);

    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        texts.push_back(i % 7 == 0 ? std::string() : std::string(37 * i % 5000 + 1, 'a' + i % 26));
        expected += texts.back();
    }
    std::vector<iovec> pieces;
    for (std::string& text : texts)
        pieces.push_back({&text[0], text.size()});

    std::atomic<bool> written{false};
    std::thread writer([&] {
        writevWhole(ends[1], pieces.data(), static_cast<int>(pieces.size()));
        written.store(true);
        close(ends[1]);
    });
    std::thread interrupter([&, target = writer.native_handle()] {
        while (!written.load()) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::yield();
        }
    });
    std::string received;
    char chunk[512];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            received.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    writer.join();
    interrupter.join();
    close(ends[0]);

    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

} // namespace

// The hot paths of the log facility allocate nothing once it is set up.
// (Allocation failures are injected in tests/hardening.)
#include "failing_allocator.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include <unistd.h>

using namespace Vostrel;
using Log::Level;

namespace {

int evaluations = 0;
std::string noticed() {
    ++evaluations;
    return std::string(100, 'x'); // would allocate as well
}

TEST(Allocation, NoneOnTheHotPathsOnceInitialised) {
    std::ostringstream out;
    Log::setStream(out);
    Log::setLevel(Level::Warning, false);
    const Log::Channel on("a channel with a name too long for small strings");
    const Log::Channel off("off");
    Log::enableChannel(on);
    Log::addTerseChannel(off);
    ChannelRegistry* registry = ChannelRegistry::instance();

    FailingAllocator::arm();
    bool answers = true;
    answers &= Log::level() == Level::Warning;
    answers &= Log::isChannelEnabled(Log::Channel()) && Log::isChannelEnabled(on);
    answers &= !Log::isChannelEnabled(off) && !Log::isChannelEnabled(Log::Channel(999));
    answers &= Log::hasFullHeader(on) && !Log::hasFullHeader(off);
    answers &= ChannelRegistry::instance() == registry;
    answers &= registry->nameOf(on.id).size() > 40 && registry->nameOf(12345).empty();
    answers &= &Log::stream() == &out;
    VOSTREL_LOG(Level::Message, on) << noticed();  // declined by level
    VOSTREL_LOG(Level::Error, off) << noticed();   // declined by channel
    VOSTREL_LOG(Level::Verbose, off) << noticed(); // both
    const long made = FailingAllocator::disarm().allocations;

    EXPECT_TRUE(answers);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(out.str(), "");
}

// A line of a few hundred bytes is composed in the line's own buffer and
// handed over without a heap allocation, to a stream of the caller's and to
// the facility's own log file, once the thread has its buffer there.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

const std::string LongOperand(200, 'n');

void logTypicalLines(const Log::Channel& channel, int count) {
    const std::string& name = LongOperand;
    const std::string_view view = "a view";
    for (int i = 0; i < count; ++i)
        VOSTREL_LOG(Level::Message, channel)
            << "frame " << i << " took " << 16.6 << " ms, " << 42u << ' ' << true << ' ' << -7L
            << ' ' << 2.5f << ' ' << name << ' ' << view;
}

TEST(Allocation, NoneForALineOfAFewHundredBytes) {
    Log::setLevel(Level::Message, false);
    const Log::Channel render("render");
    Log::enableChannel(render);
    DiscardBuffer discard;
    std::ostream out(&discard);
    Log::setStream(out);
    logTypicalLines(render, 1); // the first use of the clock and of the name
    FailingAllocator::arm();
    logTypicalLines(render, 100);
    EXPECT_EQ(FailingAllocator::disarm().allocations, 0);

    const char* directory = std::getenv("TMPDIR");
    const std::string path = std::string(directory && *directory ? directory : "/tmp") +
                             "/vostrel-allocation-" + std::to_string(::getpid()) + ".log";
    Log::setLogFile(path);
    logTypicalLines(render, 1000); // the thread's buffer, and a drain or two
    Log::flush();
    FailingAllocator::arm();
    logTypicalLines(render, 1000);
    Log::flush();
    const long made = FailingAllocator::disarm().allocations;
    Log::setStream(out);
    std::remove(path.c_str());
    EXPECT_EQ(made, 0);
}

} // namespace

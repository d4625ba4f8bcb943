// The hot paths of the log facility allocate nothing once it is set up.
// (Allocation failures are injected in tests/hardening.)
#include "failing_allocator.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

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

} // namespace

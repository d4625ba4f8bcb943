// A main library's GoogleTest program on the test kit's main, which clears
// the caller's VOSTREL_ variables and resets the facility before each test,
// so that it passes whatever the shell set and when repeated.
#include <vostrel/log.h>
#include <vostrel/log_testing.h>

#include <gtest/gtest.h>

namespace {

using namespace Vostrel;

void renderFrame(int milliseconds) {
    static const Log::Channel render("render");
    Log::enableChannel(render);
    VOSTREL_LOG_FIRST_N(Error, render, 1) << "late frame: " << milliseconds << " ms";
}

TEST(Frames, SayOnceWhenOneIsLate) {
    LogTesting::CapturedLog log;
    renderFrame(40);
    renderFrame(41);
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"late frame: 40 ms"});
}

TEST(Frames, LogNothingBelowTheLevel) {
    LogTesting::CapturedLog log;
    VOSTREL_LOG(Message) << "declined";
    EXPECT_EQ(log.text(), "");
}

} // namespace

// A GoogleTest main for a main library's test program: the caller's VOSTREL_
// variables cleared and the facility back at its start before every test,
// repeats (--gtest_repeat) included, so that no test sees what the shell or
// an earlier test left.
#include <vostrel/log_testing.h>

#include <gtest/gtest.h>

namespace {

class ResetBeforeEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { Vostrel::LogTesting::resetLog(); }
};

} // namespace

int main(int argc, char** argv) {
    Vostrel::LogTesting::resetLog();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return RUN_ALL_TESTS();
}

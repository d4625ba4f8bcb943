// A whole run of ravo with the demo main library under memcheck.
#include "emulation.h"
#include "harness.h"

#include <gtest/gtest.h>

using namespace ravo_test;

// Runs ravo as valgrind's child program and judges the run by its exit status, by memcheck's
// reports on standard error and by the demo's own output.
TEST(RavoUnderMemcheck, DemoRunHasNoMemoryErrors) {
    if (std::string(VALGRIND_TOOL).empty()) GTEST_SKIP() << "valgrind is not installed";
    VOSTREL_SKIP_UNDER_EMULATION("this machine's valgrind runs only its own architecture");
    TempDir dir;
    const fs::path ravo = installRavo(dir.path());
    installMainLibrary(DEMO_LIBRARY, dir.path());
    RunOptions o;
    o.executable = VALGRIND_TOOL;
    // The demo is asked to exit with 3, a status distinct from both 0 and 99, so a pass shows that
    // the argument reached it through valgrind.
    o.argv = {
        VALGRIND_TOOL, "--error-exitcode=99", "--track-origins=no", ravo.string(), "--exit", "3"};
    o.env = baseEnvironment(dir.path());

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    EXPECT_EQ(r.status, 3) << r.err; // 99 would be memcheck's verdict
    EXPECT_EQ(r.err.find("Invalid read"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Invalid write"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("uninitialised"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("demo"), std::string::npos) << r.out;
}

// Built with VOSTREL_LOG_MIN_LEVEL=Warning: statements less severe than
// Warning never log nor evaluate anything, whatever the level at run time.
// (That the build holds no call for them is checked on the object code, by
// the compile checks.)
#include "statement_forms.h"
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Vostrel;
using Log::Level;

namespace {

int channelEvaluations = 0;
const Log::Channel& channelZero() {
    // Static because the macros take a reference, which has to stay valid after this function
    // returns.
    static const Log::Channel Zero;
    ++channelEvaluations;
    return Zero;
}

class Stripped : public testing::Test {
protected:
    void SetUp() override {
        vostrel_test::clearLogEnvironment();
        Log::setStream(out);
        // Verbose at run time lets every statement here through, so a line missing from the output
        // was held back by the minimum built in.
        Log::setLevel(Level::Verbose, false);
        Log::addTerseChannel(Log::Channel());
    }
    std::ostringstream out;
};

using statement_forms::operand;
using statement_forms::operandEvaluations;

TEST_F(Stripped, ConstantLevelsBelowTheMinimumNeverLog) {
    // The gates are set open (a true condition, every 1st, the first 10, no interval), which
    // leaves the level as the only reason for silence.
    VOSTREL_LOG(Level::Message, channelZero()) << operand();
    VOSTREL_LOG_IF(Level::Verbose, channelZero(), true) << operand();
    VOSTREL_LOG_EVERY_N(Level::Message, channelZero(), 1) << operand();
    VOSTREL_LOG_FIRST_N(Level::Message, channelZero(), 10) << operand();
    VOSTREL_LOG_EVERY_SECONDS(Level::Verbose, channelZero(), 0) << operand();
    // Neither counter is reset first, so this needs a process in which nothing has raised them
    // yet.
    EXPECT_EQ(channelEvaluations, 0);
    EXPECT_EQ(operandEvaluations, 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(Stripped, TheMinimumAndMoreSevereStillLog) {
    VOSTREL_LOG(Level::Warning, channelZero()) << "warning";
    VOSTREL_LOG_IF(Level::Error, channelZero(), true) << "error";
    VOSTREL_LOG_FIRST_N(Level::Quiet, channelZero(), 1) << "quiet";
    EXPECT_EQ(out.str(), "warning\nerror\nquiet\n");
}

// Each form takes its level as a parameter, so the macro is not handed a constant as in the tests
// above.
TEST_F(Stripped, LevelsKnownAtRunTimeAreHeldToTheMinimumToo) {
    for (const statement_forms::Form& form : statement_forms::Forms) {
        out.str("");
        channelEvaluations = 0;
        operandEvaluations = 0;
        int elseTaken = 0;
        form.statement(Level::Message, channelZero, true, elseTaken);
        // Both counters only go up from 0, so a sum of 0 means that neither moved.
        EXPECT_EQ(channelEvaluations + operandEvaluations, 0) << form.name;
        EXPECT_EQ(out.str(), "") << form.name;
        // The same statement then logs at Warning, which shows that the silence before came from
        // the level alone.
        form.statement(Level::Warning, channelZero, true, elseTaken);
        EXPECT_EQ(out.str(), "x\n") << form.name;
    }
}

} // namespace

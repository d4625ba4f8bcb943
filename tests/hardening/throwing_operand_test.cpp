// An operand that throws ends its line where it stood: what the line had by
// then comes out with its line end, so that the next line starts on a line
// of its own, on every kind of output.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace Log = Vostrel::Log;

struct Throwing {};
std::ostream& operator<<(std::ostream&, const Throwing&) {
    throw std::runtime_error("operand failed");
}

enum class Output { CallerStream, StandardError, LogFile };

std::string nameOf(Output output) {
    const char* const names[] = {"CallerStream", "StandardError", "LogFile"};
    return names[static_cast<int>(output)];
}

void PrintTo(Output output, std::ostream* out) {
    *out << nameOf(output);
}

class ThrowingOperand : public ::testing::TestWithParam<Output> {};

TEST_P(ThrowingOperand, EndsThePartialLineWithItsLineEnd) {
    const vostrel_test::ScratchDir directory;
    const std::string path = directory.file("out.log");
    std::ostringstream caller;
    const int savedErr = dup(2);
    switch (GetParam()) {
    case Output::CallerStream:
        Log::setStream(caller);
        break;
    case Output::StandardError: {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(dup2(file, 2), 0);
        close(file);
        Log::setStream(std::cerr);
        break;
    }
    case Output::LogFile:
        Log::setLogFile(path);
        break;
    }
    // Channel 0 terse: a line is its text alone.
    Log::addTerseChannel(Log::Channel());

    EXPECT_THROW(VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "partial " << Throwing{},
                 std::runtime_error);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "next";
    Log::flush();
    dup2(savedErr, 2);
    close(savedErr);

    const std::string text =
        GetParam() == Output::CallerStream ? caller.str() : vostrel_test::readFile(path);
    EXPECT_EQ(text, "partial \nnext\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ThrowingOperand,
                         ::testing::Values(Output::CallerStream, Output::StandardError,
                                           Output::LogFile),
                         [](const ::testing::TestParamInfo<Output>& info) {
                             return nameOf(info.param);
                         });

} // namespace

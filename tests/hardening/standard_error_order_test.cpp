// Where a line to standard error lands among what the program itself wrote
// through its own streams: after the text waiting in C's stderr buffer, after
// the std::cout text that std::cerr's tie flushes first, and into the buffer
// that the caller gave std::cerr instead of onto descriptor 2. Standard
// output and standard error are the same file here, as with 2>&1.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace Log = Vostrel::Log;

class StandardErrorOrder : public ::testing::Test {
protected:
    void SetUp() override {
        // Channel 0 terse: a line is its text alone.
        Log::addTerseChannel(Log::Channel());
        Log::setStream(std::cerr);
        std::fflush(nullptr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ASSERT_GE(file, 0);
        ASSERT_GE(dup2(file, 1), 0);
        ASSERT_GE(dup2(file, 2), 0);
        close(file);
    }
    void TearDown() override { restore(); }

    // What both descriptors received, once they are back where they were.
    std::string written() {
        restore();
        return vostrel_test::readFile(path_);
    }

private:
    void restore() {
        if (savedOut_ < 0) return;
        std::cout.flush();
        std::fflush(nullptr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    vostrel_test::ScratchDir directory_;
    const std::string path_ = directory_.file("out.txt");
    int savedOut_ = -1, savedErr_ = -1;
};

TEST_F(StandardErrorOrder, LineComesAfterTheTextInCsBufferedStderr) {
    static char buffer[256];
    ASSERT_EQ(std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer), 0);
    std::fputs("first, ", stderr);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "second";
    std::fputs("third\n", stderr);
    EXPECT_EQ(written(), "first, second\nthird\n");
}

TEST_F(StandardErrorOrder, LineComesAfterTheTiedCoutText) {
    std::cout << "first, ";
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "second";
    std::cout << "third\n";
    EXPECT_EQ(written(), "first, second\nthird\n");
}

TEST_F(StandardErrorOrder, LineGoesToTheBufferTheCallerGaveCerr) {
    std::stringbuf own;
    std::streambuf* const original = std::cerr.rdbuf(&own);
    VOSTREL_LOG(Log::Level::Error, Log::Channel()) << "second";
    std::cerr.rdbuf(original);
    EXPECT_EQ(own.str(), "second\n");
    EXPECT_EQ(written(), "");
}

} // namespace

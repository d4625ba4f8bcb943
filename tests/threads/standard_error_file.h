// Points file descriptor 2, where std::cerr writes, at a file for the
// object's life, so that a test reads what standard error received.
#ifndef VOSTREL_TESTS_THREADS_STANDARD_ERROR_FILE_H
#define VOSTREL_TESTS_THREADS_STANDARD_ERROR_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace threads_test {

class StandardErrorInFile {
public:
    explicit StandardErrorInFile(const std::string& path)
        : saved_(dup(2)), file_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        if (saved_ < 0 || file_ < 0 || dup2(file_, 2) < 0) ADD_FAILURE() << "cannot redirect fd 2";
    }
    ~StandardErrorInFile() {
        std::cerr.flush();
        dup2(saved_, 2);
        close(saved_);
        close(file_);
    }
    StandardErrorInFile(const StandardErrorInFile&) = delete;
    StandardErrorInFile& operator=(const StandardErrorInFile&) = delete;

private:
    int saved_, file_;
};

} // namespace threads_test

#endif

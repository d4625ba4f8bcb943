// How many write calls this process has made, for the tests that count the
// log file's writes: the kernel's syscw in /proc/self/io, which counts
// write(2), writev(2) and their kin.
#ifndef VOSTREL_TESTS_THREADS_WRITE_CALLS_H
#define VOSTREL_TESTS_THREADS_WRITE_CALLS_H

#include <fstream>
#include <string>

namespace threads_test {

// -1 when the kernel does not tell.
inline long writeCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

} // namespace threads_test

#endif

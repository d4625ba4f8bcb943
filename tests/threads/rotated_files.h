// The files of a rotated log, read back oldest first: <path>.<n> down to
// <path>.1, then <path> itself.
#ifndef VOSTREL_TESTS_THREADS_ROTATED_FILES_H
#define VOSTREL_TESTS_THREADS_ROTATED_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace threads_test {

inline std::filesystem::path numberedFile(const std::filesystem::path& path, int number) {
    return path.string() + "." + std::to_string(number);
}

// The files that exist, oldest first; numbers run from 1 without a gap.
inline std::vector<std::filesystem::path> rotatedFiles(const std::filesystem::path& path) {
    int last = 0;
    while (std::filesystem::exists(numberedFile(path, last + 1)))
        ++last;
    std::vector<std::filesystem::path> files;
    for (int number = last; number >= 1; --number)
        files.push_back(numberedFile(path, number));
    if (std::filesystem::exists(path)) files.push_back(path);
    return files;
}

inline std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file's text, oldest first, one after the other.
inline std::string rotatedLogText(const std::filesystem::path& path) {
    std::string text;
    for (const std::filesystem::path& file : rotatedFiles(path))
        text += contentOf(file);
    return text;
}

} // namespace threads_test

#endif

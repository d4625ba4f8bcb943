// The consumer project of the package tests (tests/launcher/consumer: a main
// library and a program, built as an application's developers build them)
// and the build tools that build it.
#ifndef RAVO_TESTS_LAUNCHER_CONSUMER_H
#define RAVO_TESTS_LAUNCHER_CONSUMER_H

#include "harness.h"

#include <string>
#include <vector>

namespace ravo_test {

inline const std::string HeaderTime = "[DDDD/DD/DD:DD:DD:DD] ";

// Every digit as D: the time varies, the shape of the lines must not.
std::string shapeOf(std::string text);

// Runs a build tool, given by its path, in the caller's environment without
// its PKG_CONFIG_ variables, and with `environment` (NAME=value) added.
RunResult runTool(std::vector<std::string> argv, const std::vector<std::string>& environment = {},
                  const fs::path& workingDirectory = {});

// `ravo` runs the consumer's main library beside it, which logs one line and
// returns 7.
void expectRunsConsumerLibrary(const fs::path& ravo, const fs::path& home);

// Copies the source tree at `from` to `to` without its build directories and
// hidden entries (.git), as a user's copy of the sources would hold.
void copySourceTree(const fs::path& from, const fs::path& to);

} // namespace ravo_test

#endif

// The operator's word under the real ravo: VOSTREL_LOG_CHANNELS decides the
// channels it names over the main library's own calls, and a value that the
// facility cannot use says so on standard error, once, while the rest of it
// applies.
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace ravo_test;

namespace {

// Each case gives extra environment entries and the exact standard error expected from one run of
// ravo. The fixture installs ravo and a main library in a fresh directory, runs them with those
// entries, strips the line headers and compares the whole text, so a missing, extra or repeated
// line fails.
struct WordCase {
    const char* name;
    std::vector<std::string> environment;
    std::string lines; // standard error, each line's header taken off
};

void PrintTo(const WordCase& c, std::ostream* out) {
    *out << c.name;
}

// Must stay defined above Cases, whose initialiser reads it: objects in one file are initialised
// in order of definition.
const std::string ChannelsAccepted = "; accepted: names separated by commas alone, \"-name\" to "
                                     "leave one off, \"*\" for every channel\n";

// Unset is the baseline: only noisy prints. In the malformed case only commas separate, so
// "wanted;quiet" is one bad entry and enables nothing, while "-noisy" still applies; the complaint
// is then the only line.
const WordCase Cases[] = {
    {"Unset", {}, "on noisy\n"},
    {"MinusSilencesWhatTheCodeEnabled", {"VOSTREL_LOG_CHANNELS=*,-noisy"}, "on quiet\n"},
    {"NamedEnablesWhatTheCodeDisabled", {"VOSTREL_LOG_CHANNELS=wanted"}, "on noisy\non wanted\n"},
    {"StarLeavesTheCodesDisable", {"VOSTREL_LOG_CHANNELS=*"}, "on noisy\non quiet\n"},
    {"MalformedSaysSoAndTheRestApplies",
     {"VOSTREL_LOG_CHANNELS=wanted;quiet,-noisy"},
     "Vostrel::Log: VOSTREL_LOG_CHANNELS=\"wanted;quiet,-noisy\" has an entry that is no channel "
     "name, ignored: \"wanted;quiet\"" +
         ChannelsAccepted},
    {"UnknownLevelSaysSo",
     {"VOSTREL_LOG_LEVEL=warn"},
     "Vostrel::Log: VOSTREL_LOG_LEVEL=\"warn\" is not a level and is ignored; accepted: quiet, "
     "error, warning, message, verbose or all, in any case\non noisy\n"},
    {"KnownLevel", {"VOSTREL_LOG_LEVEL=Warning"}, "on noisy\na warning\n"},
};

class OperatorsWordUnderRavo : public ::testing::TestWithParam<WordCase> {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it.
    fs::path app = dir.path() / "app";
};

TEST_P(OperatorsWordUnderRavo, DecidesTheChannelsItNamesAndSaysWhatItCannotUse) {
    RunOptions o;
    o.executable = installRavo(app);
    installMainLibrary(FIXTURE_OPERATORS_WORD, app);
    o.env = baseEnvironment(dir.path());
    for (const std::string& variable : GetParam().environment)
        o.env.push_back(variable);

    const RunResult r = run(o);

    ASSERT_EQ(r.setupError, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        // A header starts with '[' and has "][" before its closing "] ": "[A][B] on noisy" becomes
        // "on noisy". Lines without one, such as the facility's own complaints, are kept whole.
        const std::size_t time = line.rfind('[', 0) == 0 ? line.find("][") : std::string::npos;
        lines += (time == std::string::npos ? line : line.substr(line.find("] ", time) + 2)) + "\n";
    }
    EXPECT_EQ(lines, GetParam().lines) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Values, OperatorsWordUnderRavo, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

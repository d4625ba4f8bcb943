// The process-wide level: its lazy default, VOSTREL_LOG_LEVEL, and the
// reading of level names.
#include "test_support.h"

#include <vostrel/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <string>

using namespace Vostrel;
using Log::Level;

namespace {

// Drives the process-wide level through its getter, both setLevel overloads and the text parser.
// StoredLevel begins as Unset; the first Log::level() replaces that with Error or the level the
// environment names, and later calls return what is stored. Storing Unset again makes the next
// call resolve afresh. The tests that watch the first resolution need a level not yet resolved
// when they begin, and they set the variable before the call that should read it.
class LevelTest : public testing::Test {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

TEST_F(LevelTest, DefaultsToErrorWithoutEnvironment) {
    // Look at the stored value first: level() resolves Unset, so after that call the untouched
    // state could no longer be seen.
    EXPECT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Unset));
    EXPECT_EQ(Log::level(), Level::Error);
}

struct EnvironmentCase {
    // Becomes the suffix of the generated test name, so it must be unique and keep to letters and
    // digits. The odd texts belong in value.
    const char* name;
    const char* value;
    Level expected;
};

// GoogleTest finds this by argument-dependent lookup. The quotes make the blanks in " error" and
// "warning " visible.
void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << '"' << c.value << '"';
}

class EnvironmentLevel : public testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override { vostrel_test::clearLogEnvironment(); }
};

// The first level() reads the variable; unrecognised values leave Error.
TEST_P(EnvironmentLevel, FirstUseAppliesVariable) {
    ::setenv("VOSTREL_LOG_LEVEL", GetParam().value, 1);
    EXPECT_EQ(Log::level(), GetParam().expected);
    // Initialised now: a change of the variable is not seen any more.
    ::setenv("VOSTREL_LOG_LEVEL", "quiet", 1);
    EXPECT_EQ(Log::level(), GetParam().expected);
}

// Error is also the default, so the rows expecting it show that a near miss is not taken for
// another level: "warn" is not widened to Warning, and "warning " is not trimmed to it.
INSTANTIATE_TEST_SUITE_P(Values, EnvironmentLevel,
                         testing::Values(EnvironmentCase{"Verbose", "verbose", Level::Verbose},
                                         EnvironmentCase{"MixedCaseVerbose", "VeRbOsE",
                                                         Level::Verbose},
                                         EnvironmentCase{"All", "all", Level::Verbose},
                                         EnvironmentCase{"CapitalQuiet", "Quiet", Level::Quiet},
                                         EnvironmentCase{"Message", "message", Level::Message},
                                         EnvironmentCase{"Abbreviation", "warn", Level::Error},
                                         EnvironmentCase{"LeadingSpace", " error", Level::Error},
                                         EnvironmentCase{"TrailingSpace", "warning ", Level::Error},
                                         EnvironmentCase{"Digit", "3", Level::Error},
                                         EnvironmentCase{"Empty", "", Level::Error}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop over LevelNames ties that table to the enum: the name at index n must parse to the
// level with value n, so reordering only one of them fails here.
TEST(ParseLevel, AcceptedTexts) {
    struct Case {
        std::string text;
        Level expected;
    };
    const Case cases[] = {
        {"quiet", Level::Quiet},     {"error", Level::Error},     {"warning", Level::Warning},
        {"message", Level::Message}, {"verbose", Level::Verbose}, {"all", Level::Verbose},
        {"ALL", Level::Verbose},     {"wArNiNg", Level::Warning}, {"MESSAGE", Level::Message},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Log::parseLevel(c.text), c.expected) << c.text;
    // Each display name reads back as its own level.
    for (int value = 0; value < 5; ++value)
        EXPECT_EQ(Log::parseLevel(Log::LevelNames[value]), static_cast<Level>(value))
            << Log::LevelNames[value];
}

TEST(ParseLevel, RejectedTexts) {
    using namespace std::string_literals;
    // The elements are std::string so that a NUL counts: "error"s + '\0' has six characters and
    // must not match the five of "error".
    const std::string rejected[] = {
        "",
        "unset",
        "err",
        "errors",
        "verbos",
        "1",
        "Level(2)",
        "error\n",
        "\terror",
        "error"s + '\0',           // the whole length counts, not a C string
        '\0' + "quiet"s,           //
        "qu"s + '\0' + "iet",      //
        std::string(1 << 20, 'a'), // long text: no fixed buffer
        "\xc3\x89rror",            // non-ASCII capital E (UTF-8): not folded
        "\xc9rror",                // Latin-1 capital E: not folded in the classic locale
        "verbose\xff",
    };
    // PrintToString escapes NULs and unprintable bytes, which would garble a failure message if
    // streamed raw.
    for (const std::string& text : rejected)
        EXPECT_EQ(Log::parseLevel(text), Level::Unset) << testing::PrintToString(text);
}

// A ctype that folds 'I' to a byte other than 'i', as some locales do.
class DottedICtype : public std::ctype<char> {
protected:
    // Only 'I' differs, so "QUIET" no longer folds to "quiet", while "VERBOSE" has no 'I' and
    // still matches.
    char do_tolower(char c) const override {
        return c == 'I' ? '\xfd' : std::ctype<char>::do_tolower(c);
    }
    // Both virtual forms are overridden so that folding a whole range gives the same result as
    // folding one character at a time; the base class need not route one through the other.
    const char* do_tolower(char* first, const char* last) const override {
        for (; first != last; ++first)
            *first = do_tolower(*first);
        return last;
    }
};

TEST(ParseLevel, FoldsWithGlobalLocaleAtCallTime) {
    EXPECT_EQ(Log::parseLevel("QUIET"), Level::Quiet);
    // global() returns the locale it replaces, kept here for restoring. The new locale owns the
    // facet and deletes it with its last reference.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new DottedICtype));
    EXPECT_EQ(Log::parseLevel("QUIET"), Level::Unset);
    EXPECT_EQ(Log::parseLevel("quiet"), Level::Quiet);
    EXPECT_EQ(Log::parseLevel("VERBOSE"), Level::Verbose);
    // The global locale outlives this test, so it must be put back. The check that follows also
    // shows that the folding facet is not remembered from an earlier call.
    std::locale::global(previous);
    EXPECT_EQ(Log::parseLevel("QUIET"), Level::Quiet);
}

TEST_F(LevelTest, SetLevelByValueAndEnvironment) {
    ::setenv("VOSTREL_LOG_LEVEL", "message", 1);
    // With true, a recognised variable beats the argument, so message wins over Quiet. With false,
    // the variable is still set but is ignored.
    Log::setLevel(Level::Quiet, true);
    EXPECT_EQ(Log::level(), Level::Message);
    Log::setLevel(Level::Quiet, false);
    EXPECT_EQ(Log::level(), Level::Quiet);
    EXPECT_EQ(Log::level(), Level::Quiet);
    // An unrecognised variable does not override the value.
    ::setenv("VOSTREL_LOG_LEVEL", "loud", 1);
    Log::setLevel(Level::Warning, true);
    EXPECT_EQ(Log::level(), Level::Warning);
    // Stored unchecked.
    Log::setLevel(static_cast<Level>(7), false);
    EXPECT_EQ(Log::level(), static_cast<Level>(7));
    Log::setLevel(static_cast<Level>(-1), false);
    // Getting -1 back also shows that it is not the value of Unset, which would have been resolved
    // to Error here.
    EXPECT_EQ(Log::level(), static_cast<Level>(-1));
}

TEST_F(LevelTest, SetLevelByTextAndEnvironment) {
    ::setenv("VOSTREL_LOG_LEVEL", "verbose", 1);
    Log::setLevel("Warning", false);
    EXPECT_EQ(Log::level(), Level::Warning);
    Log::setLevel("Warning", true);
    EXPECT_EQ(Log::level(), Level::Verbose);
    ::unsetenv("VOSTREL_LOG_LEVEL");
    // The variable is gone, so consulting the environment finds nothing and the text decides.
    Log::setLevel("ALL", true);
    EXPECT_EQ(Log::level(), Level::Verbose);
}

TEST_F(LevelTest, StoringUnsetReturnsToDefaultOnNextUse) {
    struct Case {
        const char* name;
        void (*store)();
    };
    const Case cases[] = {
        {"value Unset", [] { Log::setLevel(Level::Unset, false); }},
        {"unknown text", [] { Log::setLevel(std::string("loud"), false); }},
        {"empty text", [] { Log::setLevel(std::string(), false); }},
        // The environment names no level either, so Unset stays stored.
        {"unknown text, environment consulted", [] { Log::setLevel(std::string("x"), true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("VOSTREL_LOG_LEVEL");
        // Start from a level other than Unset, so that the check after store() proves it overwrote
        // something.
        Log::setLevel(Level::Verbose, false);
        c.store();
        EXPECT_EQ(Log::StoredLevel, static_cast<std::int32_t>(Level::Unset));
        // The next level() starts again from Error and the environment.
        ::setenv("VOSTREL_LOG_LEVEL", "warning", 1);
        EXPECT_EQ(Log::level(), Level::Warning);
        // Without this the Warning resolved above would stay stored, and the default could not
        // show.
        Log::setLevel(Level::Unset, false);
        ::unsetenv("VOSTREL_LOG_LEVEL");
        EXPECT_EQ(Log::level(), Level::Error);
    }
}

// Matching ignores case, so folding the caller's string in place would show here, both through
// setLevel and through parseLevel with a string that is not const.
TEST_F(LevelTest, CallersTextIsNotChanged) {
    const std::string name = "VERBOSE";
    Log::setLevel(name, false);
    EXPECT_EQ(name, "VERBOSE");
    std::string text = "MeSsAgE";
    EXPECT_EQ(Log::parseLevel(text), Level::Message);
    EXPECT_EQ(text, "MeSsAgE");
}

} // namespace

// Every statement form, as callers write them, for the strict-warnings
// build: short and long levels, with and without a channel, the checks, and
// statements nested in another's operand.
#include <vostrel/log.h>

#include <cstddef>
#include <string>

using namespace Vostrel;

namespace every_form {

// Places the macros where callers may write them, so that compiling is itself the test. The
// prototypes come first, so a warning about functions defined without an earlier declaration has
// nothing to report. One channel from render serves the functions that name a channel, and the
// template at the end is instantiated explicitly, since nothing here calls it.
void other();
int describe(int n);
Log::Channel& render();
void shortForms(int n, double seconds);
void checks(int n, unsigned u, const std::string& text, const int* pointer);
void nested(int n);
void unbraced(bool c, int n);

Log::Channel& render() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls.
    static Log::Channel channel("render");
    return channel;
}

void shortForms(int n, double seconds) {
    VOSTREL_LOG(Error) << "bare level " << n;
    VOSTREL_LOG(Warning, render()) << "bare level, a channel " << n;
    VOSTREL_LOG(Log::Level::Message, Log::Channel()) << "long form " << n;
    VOSTREL_LOG(Log::Level::Verbose) << "long level, no channel";
    VOSTREL_LOG_IF(Error, n > 1) << n;
    VOSTREL_LOG_IF(Error, render(), n > 1) << n;
    VOSTREL_LOG_EVERY_N(Warning, 10) << n;
    // The count may be a run-time value as well as a constant, and so may the seconds below.
    VOSTREL_LOG_EVERY_N(Warning, render(), n) << n;
    VOSTREL_LOG_FIRST_N(Message, 3) << n;
    VOSTREL_LOG_FIRST_N(Message, render(), n) << n;
    VOSTREL_LOG_EVERY_SECONDS(Verbose, 1.5) << n;
    VOSTREL_LOG_EVERY_SECONDS(Verbose, render(), seconds) << n;
    VOSTREL_PLOG(Error) << "open failed";
    VOSTREL_PLOG(Error, render()) << "read failed";
    // With n at 1 this is Error, with 0 Verbose, so the macro cannot require a constant level.
    const Log::Level runtime = n > 0 ? Log::Level::Error : Log::Level::Verbose;
    VOSTREL_LOG(runtime, render()) << "a level known at run time";
}

void checks(int n, unsigned u, const std::string& text, const int* pointer) {
    VOSTREL_CHECK(n > 0) << "extra " << n;
    VOSTREL_CHECK(pointer);
    VOSTREL_CHECK_EQ(n, 1) << text;
    // The unsigned literal matches u, as std::size_t matches size() below; a plain int could draw
    // a sign-comparison warning inside the macro.
    VOSTREL_CHECK_NE(u, 2u);
    VOSTREL_CHECK_LT(text.size(), std::size_t{8});
    VOSTREL_CHECK_LE(n, 4);
    VOSTREL_CHECK_GT(u, 0u) << "u";
    VOSTREL_CHECK_GE(text, std::string("a"));
    VOSTREL_PCHECK(n != -1) << "write";
    VOSTREL_DCHECK(n > 0) << n;
    VOSTREL_DCHECK_EQ(n, 1);
    VOSTREL_DCHECK_NE(n, 2);
    VOSTREL_DCHECK_LT(n, 3);
    VOSTREL_DCHECK_LE(n, 3);
    VOSTREL_DCHECK_GT(n, 0);
    VOSTREL_DCHECK_GE(n, 0) << "n";
}

// A statement inside another's operand, on the same line and on the next.
void nested(int n) {
    // The inner statement expands within the outer one, so a local name declared by both
    // expansions could draw a shadowing warning.
    VOSTREL_LOG(Error) << [&] {
        VOSTREL_LOG(Error) << "inner";
        return n;
    }();
    VOSTREL_LOG_EVERY_N(Error, render(), 2) << [&] {
        VOSTREL_LOG_EVERY_N(Error, render(), 2) << "inner";
        VOSTREL_LOG_FIRST_N(Error, 2) << "inner";
        VOSTREL_LOG_EVERY_SECONDS(Error, 1.0) << "inner";
        VOSTREL_LOG_IF(Error, n > 0) << "inner";
        VOSTREL_PLOG(Error) << "inner";
        return describe(n);
    }();
    // Here the lambda is a macro argument. Arguments are expanded before they are substituted, so
    // the same macro may appear inside its own argument, and the inner comma is shielded by its
    // parentheses.
    VOSTREL_CHECK_EQ(n,
                     [&] {
                         VOSTREL_CHECK_EQ(n, 1) << "inner";
                         return 1;
                     }())
        << [&] {
               VOSTREL_CHECK(n) << "inner";
               VOSTREL_DCHECK_GE(n, 0);
               return n;
           }();
}

// Unbraced, in every place a statement goes.
void unbraced(bool c, int n) {
    // An expansion that ended in an open if would capture this else, and one made of two
    // statements would not compile before it.
    if (c)
        VOSTREL_LOG(Error) << n;
    else
        other();
    if (c)
        VOSTREL_LOG_IF(Error, render(), n > 1) << n;
    else
        VOSTREL_CHECK(n) << n;
    if (c)
        VOSTREL_CHECK_EQ(n, 1);
    else
        VOSTREL_DCHECK(n > 0);
    for (int i = 0; i < n; ++i)
        VOSTREL_LOG_EVERY_N(Verbose, 3) << i;
    while (c && n-- > 0)
        VOSTREL_LOG_FIRST_N(Verbose, render(), 1) << n;
    // With c true the loop has left n below zero (2 ends as -1), so case 1 is reached only when c
    // is false.
    switch (n) {
    case 1:
        // An initialized variable left in the switch's scope by the expansion would make the jump
        // to default an error.
        VOSTREL_PLOG(Error) << n;
        break;
    default:
        VOSTREL_LOG_IF(Error, c) << n;
        break;
    }
}

template <Log::Level level>
void inTemplate(bool c) {
    if (c)
        VOSTREL_LOG(level, render()) << "x";
    else
        other();
    if (c) VOSTREL_LOG_EVERY_N(level, 2) << "x";
}
// Instantiating compiles the body for each level, which checks the code that depends on the
// template argument.
template void inTemplate<Log::Level::Error>(bool);
template void inTemplate<Log::Level::Verbose>(bool);

} // namespace every_form

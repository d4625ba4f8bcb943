// Every statement macro in one shape, so that a test can run each the same
// way: in an unbraced `if` with an `else`, its channel and its operand
// counted. Each variant's gate is set so that it lets every statement pass.
#ifndef VOSTREL_LOG_TEST_STATEMENT_FORMS_H
#define VOSTREL_LOG_TEST_STATEMENT_FORMS_H

#include <vostrel/log.h>

#include <cstdint>
#include <ostream>

namespace statement_forms {

using Vostrel::Log::Channel;
using Vostrel::Log::Level;

inline int operandEvaluations = 0;
inline const char* operand() {
    ++operandEvaluations;
    return "x";
}

using ChannelSource = const Channel& (*)();
// `if (condition) <statement at level on channel()> << operand(); else ++elseTaken;`
using Statement = void (*)(Level level, ChannelSource channel, bool condition, int& elseTaken);

inline void plain(Level level, ChannelSource channel, bool condition, int& elseTaken) {
    if (condition)
        VOSTREL_LOG(level, channel()) << operand();
    else
        ++elseTaken;
}
inline void logIf(Level level, ChannelSource channel, bool condition, int& elseTaken) {
    if (condition)
        VOSTREL_LOG_IF(level, channel(), true) << operand();
    else
        ++elseTaken;
}
inline void everyN(Level level, ChannelSource channel, bool condition, int& elseTaken) {
    if (condition)
        VOSTREL_LOG_EVERY_N(level, channel(), 1) << operand();
    else
        ++elseTaken;
}
inline void firstN(Level level, ChannelSource channel, bool condition, int& elseTaken) {
    if (condition)
        VOSTREL_LOG_FIRST_N(level, channel(), INT64_MAX) << operand();
    else
        ++elseTaken;
}
inline void everySeconds(Level level, ChannelSource channel, bool condition, int& elseTaken) {
    if (condition)
        VOSTREL_LOG_EVERY_SECONDS(level, channel(), 0) << operand();
    else
        ++elseTaken;
}

struct Form {
    const char* name;
    Statement statement;
};

inline void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

inline const Form Forms[] = {{"Log", plain},
                             {"LogIf", logIf},
                             {"EveryN", everyN},
                             {"FirstN", firstN},
                             {"EverySeconds", everySeconds}};

} // namespace statement_forms

#endif

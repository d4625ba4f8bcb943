// Every statement macro as the lone statement of an if, a loop and an else,
// without braces. Compiled with every warning as an error: none of them may
// give a dangling-else warning (or any other).
#include <vostrel/log.h>

using namespace Vostrel;

void other();

void withoutBraces(bool c, const Log::Channel& channel, int n) {
    if (c) VOSTREL_LOG(Log::Level::Error, channel) << n;
    if (c) VOSTREL_LOG_IF(Log::Level::Error, channel, n > 1) << n;
    if (c) VOSTREL_LOG_IF(Log::Level::Error, channel, false) << n; // constant conditions
    if (c) VOSTREL_LOG_IF(Log::Level::Error, channel, true) << n;
    if (c) VOSTREL_LOG_EVERY_N(Log::Level::Error, channel, 10) << n;
    if (c) VOSTREL_LOG_FIRST_N(Log::Level::Error, channel, 10) << n;
    if (c) VOSTREL_LOG_EVERY_SECONDS(Log::Level::Error, channel, 1.5) << n;

    if (c)
        VOSTREL_LOG(Log::Level::Message, channel) << n;
    else
        other();
    if (c)
        VOSTREL_LOG_IF(Log::Level::Message, channel, n > 1) << n;
    else
        other();
    if (c)
        VOSTREL_LOG_EVERY_N(Log::Level::Message, channel, n) << n;
    else
        other();
    if (c)
        VOSTREL_LOG_FIRST_N(Log::Level::Message, channel, n) << n;
    else
        other();
    if (c)
        VOSTREL_LOG_EVERY_SECONDS(Log::Level::Message, channel, n) << n;
    else
        other();

    if (c)
        other();
    else
        VOSTREL_LOG(Log::Level::Verbose, channel) << n;
    for (int i = 0; i < n; ++i)
        VOSTREL_LOG_EVERY_N(Log::Level::Verbose, channel, 3) << i;
    while (c && n-- > 0)
        VOSTREL_LOG_FIRST_N(Log::Level::Verbose, channel, 1) << n;
    switch (n) {
    case 1:
        VOSTREL_LOG(Log::Level::Error, channel) << n;
        break;
    default:
        VOSTREL_LOG_IF(Log::Level::Error, channel, c) << n;
    }
}

// In a template, with the level a template argument.
template <Log::Level level>
void inTemplate(bool c, const Log::Channel& channel) {
    if (c)
        VOSTREL_LOG(level, channel) << "x";
    else
        other();
    if (c) VOSTREL_LOG_EVERY_N(level, channel, 2) << "x";
}
template void inTemplate<Log::Level::Error>(bool, const Log::Channel&);
template void inTemplate<Log::Level::Verbose>(bool, const Log::Channel&);

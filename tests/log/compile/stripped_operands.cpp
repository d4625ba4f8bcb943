// Statements below Warning, for a build with VOSTREL_LOG_MIN_LEVEL=Warning:
// their channel and operand functions are declared and never defined, so the
// object code may hold no reference to them. keptOperand is in a statement
// at Warning, so that the check sees that references do show.
#include <vostrel/log.h>

using namespace Vostrel;

extern "C" int strippedOperand();
extern "C" ChannelId strippedChannel();
extern "C" int keptOperand();

void statements(const Log::Channel& channel) {
    VOSTREL_LOG(Log::Level::Message, Log::Channel(strippedChannel())) << strippedOperand();
    VOSTREL_LOG(Log::Level::Verbose, Log::Channel(strippedChannel()))
        << "text " << strippedOperand();
    VOSTREL_LOG_IF(Log::Level::Message, Log::Channel(strippedChannel()), strippedOperand())
        << strippedOperand();
    VOSTREL_LOG_EVERY_N(Log::Level::Message, Log::Channel(strippedChannel()), strippedOperand())
        << strippedOperand();
    VOSTREL_LOG_FIRST_N(Log::Level::Verbose, Log::Channel(strippedChannel()), strippedOperand())
        << strippedOperand();
    VOSTREL_LOG_EVERY_SECONDS(Log::Level::Message, Log::Channel(strippedChannel()),
                              strippedOperand())
        << strippedOperand();

    VOSTREL_LOG(Log::Level::Warning, channel) << keptOperand();
}

// Sequences of filter operations against two std::set models. The sets are
// process-wide and never freed, so each input undoes its own changes at the
// end and the model starts every input from "nothing enabled, nothing terse".
#include "byte_reader.h"

#include <vostrel/log.h>

#include <set>

using Vostrel::ChannelId;
using Vostrel::Log::Channel;

namespace {

// Mostly small ids and those at the edges of a 64-bit word and of the sets'
// bits as they grow (1024 ids at first, 65536 at least once grown, whatever
// the registry holds), plus the end of the id range.
ChannelId idFrom(ByteReader& in) {
    static const ChannelId edges[] = {63,   64,   65,    127,   128,   1023,  1024,   1025,
                                      2047, 2048, 65535, 65536, 65537, 70000, 131071, 131072};
    const std::uint8_t kind = in.byte();
    switch (kind % 5) {
    case 0:
    case 1:
        return kind % 8;
    case 2:
        return edges[kind / 5 % 16];
    case 3:
        return 4294967295u - kind % 3;
    default:
        return in.u32();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A stored level, so that the inline test goes on to the channel.
    Vostrel::Log::setLevel(Vostrel::Log::Level::Verbose, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::set<ChannelId> enabled, terse, touched;
    ByteReader in(data, size);
    while (!in.empty()) {
        const std::uint8_t op = in.byte() % 7;
        const ChannelId id = idFrom(in);
        const Channel channel(id);
        touched.insert(id);
        switch (op) {
        case 0:
            Vostrel::Log::enableChannel(channel);
            if (id != 0) enabled.insert(id);
            break;
        case 1:
            Vostrel::Log::disableChannel(channel);
            enabled.erase(id);
            break;
        case 2:
            Vostrel::Log::addTerseChannel(channel);
            terse.insert(id);
            break;
        case 3:
            Vostrel::Log::removeTerseChannel(channel);
            terse.erase(id);
            break;
        case 4:
            FUZZ_CHECK(Vostrel::Log::isChannelEnabled(channel) == (id == 0 || enabled.count(id)));
            break;
        case 5:
            FUZZ_CHECK(Vostrel::Log::hasFullHeader(channel) == (terse.count(id) == 0));
            break;
        default: {
            // The inline test of VOSTREL_LOG may pass a disabled channel on to
            // the full test where the bits leave it to the ordered set, but
            // must never decline an enabled one.
            namespace detail = Vostrel::Log::detail;
            const bool on = id == 0 || enabled.count(id);
            const bool mayLog = Vostrel::Log::mayLog(Vostrel::Log::Level::Error, channel);
            FUZZ_CHECK(!on || mayLog);
            const detail::BitsAnswer answer = detail::enabledAnswer(id);
            if (answer != detail::BitsAnswer::AskTheSet) FUZZ_CHECK(mayLog == on);
            break;
        }
        }
    }
    for (ChannelId id : touched) {
        const Channel channel(id);
        FUZZ_CHECK(Vostrel::Log::isChannelEnabled(channel) == (id == 0 || enabled.count(id)));
        FUZZ_CHECK(Vostrel::Log::hasFullHeader(channel) == (terse.count(id) == 0));
        Vostrel::Log::disableChannel(channel);
        Vostrel::Log::removeTerseChannel(channel);
        FUZZ_CHECK(Vostrel::Log::isChannelEnabled(channel) == (id == 0));
        FUZZ_CHECK(Vostrel::Log::hasFullHeader(channel));
    }
    return 0;
}

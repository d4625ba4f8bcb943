// VOSTREL_LOG_CHANNELS: a comma-separated list of channel names to enable;
// "*" enables every named channel, and "-name" disables one whatever the
// list says besides. Entries that name nothing ("", "-", "-*") are ignored,
// as an unknown level is. Names are compared exactly.
//
// It acts on a name when the name is registered, through the ordinary
// enableChannel and disableChannel, so a later call of those by the program
// has the last word for its channel.
#include "configuration/environment_channels.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace Vostrel::Log::detail {
namespace {

struct ChannelsRule {
    bool all = false;
    std::set<std::string, std::less<>> enabled;
    std::set<std::string, std::less<>> disabled;

    bool empty() const { return !all && enabled.empty() && disabled.empty(); }
};

enum class Verdict { None, Enable, Disable };

void addEntry(ChannelsRule& rule, std::string_view entry) {
    if (entry.empty() || entry == "-" || entry == "-*") return; // names nothing
    if (entry == "*")
        rule.all = true;
    else if (entry[0] == '-')
        rule.disabled.emplace(entry.substr(1));
    else
        rule.enabled.emplace(entry);
}

// Null when the variable is not set or says nothing: then a registration
// costs no look-up. Never freed: names may be registered until the very end.
const ChannelsRule* parseRule(const char* text) {
    if (!text) return nullptr;
    auto* rule = new ChannelsRule;
    std::string_view rest(text);
    for (;;) {
        const std::size_t comma = rest.find(',');
        addEntry(*rule, rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!rule->empty()) return rule;
    delete rule;
    return nullptr;
}

// The rule once read; &UnreadMark before. Constant-initialised, not a
// function-local static: a fork() that caught a thread in the middle of a
// static's initialisation would leave the child waiting for it at its first
// registration. Threads that read it at once each parse it, and the first
// to publish its rule wins.
const char UnreadMark = 0;
std::atomic<const void*> Rule{&UnreadMark};

const ChannelsRule* environmentRule() {
    const void* rule = Rule.load(std::memory_order_acquire);
    if (rule == &UnreadMark) {
        const ChannelsRule* parsed = parseRule(std::getenv("VOSTREL_LOG_CHANNELS"));
        if (Rule.compare_exchange_strong(rule, parsed, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return parsed;
        delete parsed;
    }
    return static_cast<const ChannelsRule*>(rule);
}

Verdict verdictFor(const ChannelsRule& rule, const std::string& name) {
    if (rule.disabled.count(name)) return Verdict::Disable;
    if (rule.all || rule.enabled.count(name)) return Verdict::Enable;
    return Verdict::None;
}

} // namespace

void readEnvironmentChannels() {
    environmentRule();
}

void applyEnvironmentChannels(ChannelId id, const std::string& name) {
    const ChannelsRule* rule = environmentRule();
    if (!rule || id == 0) return; // channel 0 is always on
    const Channel channel(id);
    // A set is changed only where the channel's state does change.
    switch (verdictFor(*rule, name)) {
    case Verdict::Enable:
        if (!isChannelEnabled(channel)) enableChannel(channel);
        break;
    case Verdict::Disable:
        if (isChannelEnabled(channel)) disableChannel(channel);
        break;
    case Verdict::None:
        break;
    }
}

} // namespace Vostrel::Log::detail

// VOSTREL_LOG_CHANNELS: a comma-separated list of channel names to enable;
// "*" enables every named channel, and "-name" disables one whatever the
// list says besides. Names are compared exactly. An entry that is no name
// (empty, "-", "-*", with a space around it or another separator in it) is
// reported on standard error once and left out; the rest applies.
//
// It acts on a name when the name is registered. A channel that it names,
// as "name" or "-name", is the operator's to decide: the program's
// enableChannel and disableChannel leave it as the variable says. "*" names
// none: it enables what the program leaves off, and the program's calls
// still have the last word for such channels.
#include "configuration/environment_channels.h"

#include "configuration/channel_sets.h"
#include "configuration/setting_complaint.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrel::Log::detail {
namespace {

struct ChannelsRule {
    bool all = false;
    std::set<std::string, std::less<>> enabled;
    std::set<std::string, std::less<>> disabled;
    const ChannelsRule* readBefore = nullptr; // the rule a reset gave up, kept reachable

    bool empty() const { return !all && enabled.empty() && disabled.empty(); }
};

enum class Verdict { None, Enable, Disable };

// What a name may not have: the separators that people reach for besides
// the comma, and white space, which a shell's quoting leaves in.
constexpr std::string_view NotInAName = " \t\n\r\v\f;:|";

bool isMalformed(std::string_view entry) {
    const std::string_view name = entry.substr(!entry.empty() && entry[0] == '-' ? 1 : 0);
    if (name.empty() || (name == "*" && entry[0] == '-')) return true;
    return name.find_first_of(NotInAName) != std::string_view::npos;
}

void addEntry(ChannelsRule& rule, std::string_view entry) {
    if (entry == "*")
        rule.all = true;
    else if (entry[0] == '-')
        rule.disabled.emplace(entry.substr(1));
    else
        rule.enabled.emplace(entry);
}

void complain(const char* text, const std::vector<std::string_view>& malformed) {
    std::string line = "Vostrel::Log: VOSTREL_LOG_CHANNELS=" + quoted(text) + " has ";
    line += malformed.size() == 1 ? "an entry that is" : "entries that are";
    line += " no channel name, ignored:";
    for (std::size_t i = 0; i < malformed.size(); ++i)
        line += (i ? ", " : " ") + quoted(std::string(malformed[i]));
    line += "; accepted: names separated by commas alone, \"-name\" to leave one off, \"*\" for "
            "every channel";
    complainAboutSetting(line);
}

// Null when the variable is not set or says nothing: then a registration
// costs no look-up.
ChannelsRule* parseRule(const char* text) {
    if (!text) return nullptr;
    auto* rule = new ChannelsRule;
    std::vector<std::string_view> malformed;
    std::string_view rest(text);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (isMalformed(entry))
            malformed.push_back(entry);
        else
            addEntry(*rule, entry);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A variable set but empty says nothing, and is no mistake.
    if (!malformed.empty() && *text) complain(text, malformed);
    if (!rule->empty()) return rule;
    delete rule;
    return nullptr;
}

// The rule once read; &UnreadMark before, and again after a reset.
// Constant-initialised, not a function-local static: a fork() that caught a
// thread in the middle of a static's initialisation would leave the child
// waiting for it at its first registration. Threads that read it at once
// each parse it, and the first to publish its rule wins. A rule once
// published is never freed, since names may be registered until the very
// end: the ones that resets gave up stay chained from the last one read, so
// that leak checkers see where they went.
const char UnreadMark = 0;
std::atomic<const void*> Rule{&UnreadMark};
std::atomic<ChannelsRule*> LastRuleRead{nullptr};

const ChannelsRule* environmentRule() {
    const void* rule = Rule.load(std::memory_order_acquire);
    if (rule != &UnreadMark) return static_cast<const ChannelsRule*>(rule);
    ChannelsRule* parsed = parseRule(std::getenv("VOSTREL_LOG_CHANNELS"));
    if (!Rule.compare_exchange_strong(rule, parsed, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        delete parsed;
        return static_cast<const ChannelsRule*>(rule);
    }
    if (parsed) parsed->readBefore = LastRuleRead.exchange(parsed);
    return parsed;
}

Verdict verdictFor(const ChannelsRule& rule, std::string_view name) {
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
    switch (verdictFor(*rule, name)) {
    case Verdict::Enable:
        insertEnabled(id);
        break;
    case Verdict::Disable:
        removeEnabled(id);
        break;
    case Verdict::None:
        break;
    }
}

bool environmentNamesChannel(ChannelId id) {
    const ChannelsRule* rule = environmentRule();
    if (!rule || id == 0 || id > ChannelRegistry::instance()->highestId()) return false;
    const std::string& name = ChannelRegistry::instance()->nameOf(id);
    return rule->enabled.count(name) != 0 || rule->disabled.count(name) != 0;
}

void resetEnvironmentChannels() noexcept {
    Rule.store(&UnreadMark, std::memory_order_release);
}

} // namespace Vostrel::Log::detail

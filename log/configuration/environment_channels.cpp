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

// Read on first use, once, by whichever thread comes first (the others wait
// for it in the static's initialisation); a reset puts it back to unread,
// and the next use, which no other overlaps, reads it again. A rule once
// read is never freed: names may be registered until the very end.
ChannelsRule Unread;
const ChannelsRule* CurrentRule = &Unread;
// The last rule read that said something, the earlier ones chained from it,
// so that leak checkers see where the rules that resets gave up went.
const ChannelsRule* LastRuleRead = nullptr;

const ChannelsRule* readRule() {
    ChannelsRule* rule = parseRule(std::getenv("VOSTREL_LOG_CHANNELS"));
    if (rule) {
        rule->readBefore = LastRuleRead;
        LastRuleRead = rule;
    }
    __atomic_store_n(&CurrentRule, rule, __ATOMIC_RELEASE);
    return rule;
}

const ChannelsRule* environmentRule() {
    const ChannelsRule* rule = __atomic_load_n(&CurrentRule, __ATOMIC_ACQUIRE);
    if (rule != &Unread) return rule;
    static const ChannelsRule* const FirstRule = readRule();
    rule = __atomic_load_n(&CurrentRule, __ATOMIC_ACQUIRE);
    static_cast<void>(FirstRule);
    return rule != &Unread ? rule : readRule(); // unread again: reset since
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
    environmentRule(); // the first reading done, so that the next one reads afresh
    __atomic_store_n(&CurrentRule, &Unread, __ATOMIC_RELEASE);
}

} // namespace Vostrel::Log::detail

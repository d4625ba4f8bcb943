// The process-wide level: a plain integer with a lazy default of Error that
// VOSTREL_LOG_LEVEL can set or override. Every store publishes a level
// decided whole, so that a thread reading it meanwhile (VOSTREL_LOG reads it
// inline) never acts on a default that the environment was about to replace.
#include "configuration/environment_channels.h"
#include "configuration/level_state.h"
#include "configuration/setting_complaint.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <locale>

namespace Vostrel::Log {

std::int32_t StoredLevel = static_cast<std::int32_t>(Level::Unset);

namespace {

constexpr std::int32_t UnsetValue = static_cast<std::int32_t>(Level::Unset);

struct AcceptedText {
    const char* text;
    Level level;
};

constexpr AcceptedText AcceptedTexts[] = {
    {"quiet", Level::Quiet},     {"error", Level::Error},     {"warning", Level::Warning},
    {"message", Level::Message}, {"verbose", Level::Verbose}, {"all", Level::Verbose},
};

void store(Level value) {
#if defined(__GNUC__)
    __atomic_store_n(&StoredLevel, static_cast<std::int32_t>(value), __ATOMIC_RELAXED);
#else
    StoredLevel = static_cast<std::int32_t>(value);
#endif
}

// Stores `value` only over Unset; gives the level stored afterwards.
Level storeOverUnset(Level value) {
#if defined(__GNUC__)
    std::int32_t expected = UnsetValue;
    if (__atomic_compare_exchange_n(&StoredLevel, &expected, static_cast<std::int32_t>(value),
                                    false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        return value;
    return static_cast<Level>(expected);
#else
    if (StoredLevel == UnsetValue) StoredLevel = static_cast<std::int32_t>(value);
    return static_cast<Level>(StoredLevel);
#endif
}

// Whether an unusable VOSTREL_LOG_LEVEL was reported: once a process.
bool ComplaintMade = false;

// Says which names are accepted, the first time only. An empty value says
// nothing: it is how a shell unsets a variable for one command.
void complainOnce(const char* value) {
    if (!*value || __atomic_exchange_n(&ComplaintMade, true, __ATOMIC_RELAXED)) return;
    detail::complainAboutSetting(
        "Vostrel::Log: VOSTREL_LOG_LEVEL=" + detail::quoted(value) +
        " is not a level and is ignored; accepted: quiet, error, warning, message, verbose or "
        "all, in any case");
}

// The level that VOSTREL_LOG_LEVEL names, or `otherwise` when it names none.
Level environmentLevelOr(Level otherwise) {
    const char* fromEnvironment = std::getenv("VOSTREL_LOG_LEVEL");
    if (!fromEnvironment) return otherwise;
    const Level parsed = parseLevel(fromEnvironment);
    if (parsed == Level::Unset) complainOnce(fromEnvironment);
    return parsed != Level::Unset ? parsed : otherwise;
}

} // namespace

Level parseLevel(std::string text) {
    const auto& classification = std::use_facet<std::ctype<char>>(std::locale());
    if (!text.empty()) classification.tolower(&text[0], &text[0] + text.size());
    for (const AcceptedText& accepted : AcceptedTexts)
        if (text == accepted.text) return accepted.level;
    return Level::Unset;
}

void applyEnvironmentLevel() {
    const Level named = environmentLevelOr(Level::Unset);
    if (named != Level::Unset) store(named);
}

// Threads that come first at once all decide the same level; the first to
// publish it wins, and a level that setLevel stored meanwhile stays.
Level level() {
    const std::int32_t stored = detail::storedLevel();
    if (stored != UnsetValue) return static_cast<Level>(stored);
    // The channels that the environment names are in force before the first
    // message is let through.
    detail::readEnvironmentChannels();
    return storeOverUnset(environmentLevelOr(Level::Error));
}

void setLevel(Level value, bool consultEnvironment) {
    store(consultEnvironment ? environmentLevelOr(value) : value);
}

namespace detail {
void resetLevel() noexcept {
    store(Level::Unset);
    __atomic_store_n(&ComplaintMade, false, __ATOMIC_RELAXED);
}
} // namespace detail

void setLevel(const std::string& name, bool consultEnvironment) {
    const Level parsed = parseLevel(name);
    store(consultEnvironment ? environmentLevelOr(parsed) : parsed);
}

} // namespace Vostrel::Log

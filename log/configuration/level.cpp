// The process-wide level: a plain integer with a lazy default of Error that
// VOSTREL_LOG_LEVEL can set or override.
#include "configuration/environment_channels.h"

#include <vostrel/log.h>

#include <cstdlib>
#include <locale>

namespace Vostrel::Log {

std::int32_t StoredLevel = static_cast<std::int32_t>(Level::Unset);

namespace {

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

} // namespace

Level parseLevel(std::string text) {
    const auto& classification = std::use_facet<std::ctype<char>>(std::locale());
    if (!text.empty()) classification.tolower(&text[0], &text[0] + text.size());
    for (const AcceptedText& accepted : AcceptedTexts)
        if (text == accepted.text) return accepted.level;
    return Level::Unset;
}

void applyEnvironmentLevel() {
    const char* fromEnvironment = std::getenv("VOSTREL_LOG_LEVEL");
    if (!fromEnvironment) return;
    const Level parsed = parseLevel(fromEnvironment);
    if (parsed != Level::Unset) store(parsed);
}

Level level() {
    const std::int32_t stored = detail::storedLevel();
    if (stored != static_cast<std::int32_t>(Level::Unset)) return static_cast<Level>(stored);
    store(Level::Error);
    applyEnvironmentLevel();
    detail::readEnvironmentChannels();
    return static_cast<Level>(detail::storedLevel());
}

void setLevel(Level value, bool consultEnvironment) {
    store(value);
    if (consultEnvironment) applyEnvironmentLevel();
}

void setLevel(const std::string& name, bool consultEnvironment) {
    store(parseLevel(name));
    if (consultEnvironment) applyEnvironmentLevel();
}

} // namespace Vostrel::Log

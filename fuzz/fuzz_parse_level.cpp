// parseLevel on arbitrary bytes against a model: under the classic locale only
// A-Z are lowercased, and the whole text must equal one of the six names.
#include "byte_reader.h"

#include <vostrel/log.h>

#include <cstring>

using Vostrel::Log::Level;

namespace {

Level modelParse(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const struct {
        const char* text;
        Level level;
    } names[] = {{"quiet", Level::Quiet},     {"error", Level::Error},
                 {"warning", Level::Warning}, {"message", Level::Message},
                 {"verbose", Level::Verbose}, {"all", Level::Verbose}};
    for (const auto& name : names)
        if (lowered.size() == std::strlen(name.text) && lowered == name.text) return name.level;
    return Level::Unset;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string before = text;
    FUZZ_CHECK(Vostrel::Log::parseLevel(text) == modelParse(text));
    FUZZ_CHECK(text == before);
    // The text-taking setLevel stores what parseLevel gives; Unset falls back to Error.
    Vostrel::Log::setLevel(text, false);
    const Level expected = modelParse(text) == Level::Unset ? Level::Error : modelParse(text);
    FUZZ_CHECK(Vostrel::Log::level() == expected);
    return 0;
}

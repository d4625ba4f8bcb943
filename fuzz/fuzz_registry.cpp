// Sequences of registry operations against a std::map/std::vector model. The
// registry is process-wide, so each input starts from clear(): empty, with
// not even the empty name at id 0 until the input registers names again.
#include "byte_reader.h"

#include <vostrel/log.h>

#include <map>
#include <vector>

using Vostrel::ChannelId;
using Vostrel::ChannelRegistry;

namespace {

struct Model {
    std::map<std::string, ChannelId> ids;
    std::vector<std::string> names;

    ChannelId registerName(const std::string& name) {
        if (name.empty()) return 0;
        auto found = ids.find(name);
        if (found != ids.end()) return found->second;
        const auto id = static_cast<ChannelId>(names.size());
        ids.emplace(name, id);
        names.push_back(name);
        return id;
    }
    ChannelId idOf(const std::string& name) const {
        auto found = ids.find(name);
        return found == ids.end() ? 0 : found->second;
    }
    std::string nameOf(ChannelId id) const {
        if (id < names.size()) return names[id];
        return names.empty() ? std::string() : names[0];
    }
    ChannelId highestId() const { return static_cast<ChannelId>(names.size()) - 1u; }
};

// Names from a small alphabet so that inputs revisit names often; now and
// then a longer one or one with NUL bytes.
std::string nameFrom(ByteReader& in) {
    const std::uint8_t kind = in.byte();
    if (kind < 200) return std::string(1 + kind % 3, static_cast<char>('a' + kind % 5));
    return in.text(40);
}

ChannelId idFrom(ByteReader& in, const Model& model) {
    const std::uint8_t kind = in.byte();
    switch (kind % 4) {
    case 0:
        return kind / 4;
    case 1:
        return model.highestId();
    case 2:
        return model.highestId() + 1u;
    default:
        return in.u32();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChannelRegistry& registry = *ChannelRegistry::instance();
    registry.clear();
    Model model;
    ByteReader in(data, size);
    while (!in.empty()) {
        switch (in.byte() % 6) {
        case 0:
        case 1: {
            const std::string name = nameFrom(in);
            FUZZ_CHECK(registry.registerName(name) == model.registerName(name));
            break;
        }
        case 2: {
            const std::string name = nameFrom(in);
            FUZZ_CHECK(registry.idOf(name) == model.idOf(name));
            break;
        }
        case 3: {
            const ChannelId id = idFrom(in, model);
            FUZZ_CHECK(registry.nameOf(id) == model.nameOf(id));
            break;
        }
        case 4:
            FUZZ_CHECK(registry.highestId() == model.highestId());
            break;
        default:
            // Rare, so that sequences can grow past a few names.
            if (in.byte() % 8 == 0) {
                registry.clear();
                model = Model();
            }
            break;
        }
    }
    // Every name the model knows maps both ways.
    FUZZ_CHECK(registry.highestId() == model.highestId());
    for (ChannelId id = 0; id < model.names.size(); ++id) {
        FUZZ_CHECK(registry.nameOf(id) == model.names[id]);
        FUZZ_CHECK(registry.idOf(model.names[id]) == id);
    }
    return 0;
}

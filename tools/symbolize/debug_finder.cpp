// Each place that has no usable file says why in a few words, and the words
// of all three make the reason that an unresolved frame line gains. A file
// is taken only when its own build-id is the one the log printed, so a
// rebuilt library at the same path never lends its lines to an old crash.
#include "debug_finder.h"

#include "elf_file.h"

#include <elfutils/debuginfod.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vostrel_symbolize {
namespace {

std::vector<unsigned char> bytesOf(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void addReason(std::string& reasons, const std::string& reason) {
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
}

// `file` when it is the build's and carries DWARF; otherwise empty, with why
// not added to `whyNot`.
std::string usable(const std::string& file, const std::string& buildId, std::string& whyNot) {
    const ElfFacts facts = readElfFacts(file);
    if (!facts.readable) {
        addReason(whyNot, "no ELF file " + file);
    } else if (facts.buildId != buildId) {
        addReason(whyNot, "build-id mismatch at " + file + " (" +
                              (facts.buildId.empty() ? "none" : facts.buildId) + ")");
    } else if (!facts.hasDebugInfo) {
        addReason(whyNot, file + " has no debug information");
    } else {
        return file;
    }
    return {};
}

} // namespace

DebugFinder::DebugFinder(std::string debugRoot) : debugRoot(std::move(debugRoot)) {}

DebugFinder::~DebugFinder() {
    if (client) debuginfod_end(client);
}

DebugLookup DebugFinder::find(const std::string& modulePath, const std::string& buildId) {
    DebugLookup lookup;
    lookup.file = usable(modulePath, buildId, lookup.whyNot);
    if (lookup.file.empty()) lookup.file = underDebugRoot(buildId, lookup.whyNot);
    if (lookup.file.empty()) lookup.file = fromDebuginfod(buildId, lookup.whyNot);
    if (!lookup.file.empty()) lookup.whyNot.clear();
    return lookup;
}

std::string DebugFinder::underDebugRoot(const std::string& buildId, std::string& whyNot) {
    const std::string file =
        debugRoot + "/.build-id/" + buildId.substr(0, 2) + "/" + buildId.substr(2) + ".debug";
    if (access(file.c_str(), F_OK) != 0) {
        addReason(whyNot, "no debug file " + file);
        return {};
    }
    return usable(file, buildId, whyNot);
}

std::string DebugFinder::fromDebuginfod(const std::string& buildId, std::string& whyNot) {
    const char* urls = std::getenv("DEBUGINFOD_URLS");
    if (!urls || !*urls) {
        addReason(whyNot, "no debuginfod server (DEBUGINFOD_URLS is not set)");
        return {};
    }
    if (!client) client = debuginfod_begin();
    if (!client) {
        addReason(whyNot, "the debuginfod client could not start");
        return {};
    }
    const std::vector<unsigned char> id = bytesOf(buildId);
    char* found = nullptr;
    const int descriptor =
        debuginfod_find_debuginfo(client, id.data(), static_cast<int>(id.size()), &found);
    if (descriptor < 0) {
        addReason(whyNot, descriptor == -ENOENT
                              ? std::string("debuginfod has no debug file for it")
                              : "debuginfod failed: " + std::string(std::strerror(-descriptor)));
        return {};
    }
    close(descriptor);
    const std::string file = found ? found : "";
    std::free(found);
    // The server's answer, in the client's cache now, is checked like any file.
    return usable(file, buildId, whyNot);
}

} // namespace vostrel_symbolize

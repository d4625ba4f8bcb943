// The modules that a description's frames named, each once in the order
// first named, for the lines that give each one's build-id at its end.
#ifndef VOSTREL_LOG_PROCESS_MODULE_LIST_H
#define VOSTREL_LOG_PROCESS_MODULE_LIST_H

#include <cstddef>

namespace Vostrel::Log::detail {

class ModuleList {
public:
    static constexpr std::size_t MostModules = 64;
    static constexpr std::size_t PathRoom = 1024;

    // Notes `path` unless it is noted already; past MostModules, the rest
    // are left out.
    void note(const char* path) noexcept;
    void clear() noexcept { count_ = 0; }

    std::size_t count() const noexcept { return count_; }
    const char* path(std::size_t index) const noexcept { return paths_[index]; }

private:
    char paths_[MostModules][PathRoom] = {};
    std::size_t count_ = 0;
};

} // namespace Vostrel::Log::detail

#endif

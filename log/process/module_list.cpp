/*
 * Copies paths into the list's own fixed array, without allocating, as a crash handler needs.
 */
#include "process/module_list.h"

#include <cstring>

namespace Vostrel::Log::detail {

void ModuleList::note(const char* path) noexcept {
    for (std::size_t i = 0; i < count_; ++i)
        if (std::strcmp(paths_[i], path) == 0) return;
    if (count_ == MostModules) return;
    std::size_t size = std::strlen(path);
    // Leaves a byte for the terminator: 1500 characters are cut to 1023.
    if (size > PathRoom - 1) size = PathRoom - 1;
    std::memcpy(paths_[count_], path, size);
    paths_[count_][size] = '\0';
    ++count_;
}

} // namespace Vostrel::Log::detail

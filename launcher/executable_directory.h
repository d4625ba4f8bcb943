// The launcher's platform seam: how a file beside the running executable is
// named to the loader.
#ifndef RAVO_LAUNCHER_EXECUTABLE_DIRECTORY_H
#define RAVO_LAUNCHER_EXECUTABLE_DIRECTORY_H

#include <optional>
#include <string>

namespace ravo {

// The path to hand to dlopen for `fileName` in the directory that holds the
// running executable, or nothing with `reason` set when that directory cannot
// be found. On macOS this is "@executable_path/" and the name, for the loader
// to expand; on Linux it is an absolute path, so that the loader searches
// nowhere else.
std::optional<std::string> pathBesideExecutable(const std::string& fileName, std::string& reason);

} // namespace ravo

#endif

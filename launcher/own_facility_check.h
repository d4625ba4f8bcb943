// A check of what the loader brought in with the main library: one log
// facility per process, ravo's.
#ifndef RAVO_OWN_FACILITY_CHECK_H
#define RAVO_OWN_FACILITY_CHECK_H

#include <optional>
#include <string>

// The path of a loaded object, other than the running executable, that
// carries a copy of the log facility (a main library, or one of its
// dependencies, linked with the standalone library), or nothing. Such a copy
// keeps its own level, output and channels, so the main library's lines would
// not go where ravo sends them. Only ELF objects are checked.
std::optional<std::string> objectWithOwnFacility();

#endif

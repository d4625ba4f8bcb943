// A check of the main library's file before it reaches the loader, for the
// faults that the loader does not survive.
#ifndef RAVO_LIBRARY_FILE_CHECK_H
#define RAVO_LIBRARY_FILE_CHECK_H

#include <optional>
#include <string>

// Why the file at `path` must not be handed to the loader, or nothing. An
// ELF file whose loadable segments reach past its end would be mapped anyway
// and fault (SIGBUS) on first touch, inside dlopen; anything else, readable
// or not, is left for the loader to judge.
std::optional<std::string> whyLoaderWouldFault(const std::string& path);

#endif

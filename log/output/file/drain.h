// Writing the threads' pending lines: merged in the order they were logged,
// taken record by record, and written with writev straight from the rings.
//
// One drain at a time holds the write lock: the writer thread, or a thread
// whose line must be on disk by the end of its statement. A crash writer
// takes no lock: it takes the records that no drain has taken, so that no
// line is written twice, and once it has begun no drain starts a new write
// (write_state.h holds what the two share).
#ifndef VOSTREL_LOG_OUTPUT_FILE_DRAIN_H
#define VOSTREL_LOG_OUTPUT_FILE_DRAIN_H

#include "output/file/write_state.h"

#include <cstddef>

namespace Vostrel::Log::detail {

// Under the write lock: writes every line pending now to `target`; writes
// nothing once the final write has begun.
void drainLocked(DrainTarget target) noexcept;
// Takes the write lock and drains to the current output.
void drainNow() noexcept;
// The same, then `text`, which no ring holds (it is longer than a ring).
void drainThenWrite(const char* text, std::size_t size) noexcept;
// Whether any ring holds lines that no writer has taken yet.
bool anyLinesPending() noexcept;
// Whether any ring holds lines that are not known to be written yet: taken
// by a writer that has not finished, or not taken at all.
bool anyLinesUnwritten() noexcept;

} // namespace Vostrel::Log::detail

#endif

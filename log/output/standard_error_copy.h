// VOSTREL_LOG_STDERR_LEVEL: lines at that level or more severe go to
// standard error as well while the output is the facility's own log file,
// each whole there too, so that an operator sees the errors on the terminal
// that the file keeps.
#ifndef VOSTREL_LOG_OUTPUT_STANDARD_ERROR_COPY_H
#define VOSTREL_LOG_OUTPUT_STANDARD_ERROR_COPY_H

#include <vostrel/log.h>

#include <cstddef>

namespace Vostrel::Log::detail {

// After a line at `level` was handed to the output: copies it to standard
// error when the variable asks for it and the output is the log file.
void copyToStandardErrorIfAsked(Level level, const char* text, std::size_t size) noexcept;

} // namespace Vostrel::Log::detail

#endif

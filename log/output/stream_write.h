// Lines handed to a stream: a caller's, or std::cerr through its buffer.
// Where the stream can end on a descriptor, its writes are held back from
// SIGPIPE and SIGXFSZ as the facility's own writes are.
#ifndef VOSTREL_LOG_OUTPUT_STREAM_WRITE_H
#define VOSTREL_LOG_OUTPUT_STREAM_WRITE_H

#include <cstddef>
#include <iosfwd>

namespace Vostrel::Log::detail {

// Whether `out` can write to a descriptor: its buffer is a std::filebuf (or
// derived from one) or the standard streams' own. A buffer of the caller's
// own making that writes to a descriptor itself is its owner's business.
bool mayReachDescriptor(const std::ostream& out) noexcept;

// out.write and then, with `flush`, out.flush, neither of which raises
// SIGPIPE or SIGXFSZ. What the stream throws goes on to the caller.
void writeToStream(std::ostream& out, const char* text, std::size_t size, bool flush = false);
// out.flush, likewise.
void flushStream(std::ostream& out);

} // namespace Vostrel::Log::detail

#endif

#include "output/stream_write.h"

#include "output/quiet_broken_output.h"

#include <fstream>
#include <ostream>
#include <streambuf>
#include <typeinfo>
#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

namespace Vostrel::Log::detail {
namespace {

bool reachesDescriptor(const std::streambuf* buffer) noexcept {
    if (dynamic_cast<const std::filebuf*>(buffer)) return true;
#if defined(__GLIBCXX__)
    // std::cout, std::cerr and std::clog while in step with C's streams.
    return dynamic_cast<const __gnu_cxx::stdio_sync_filebuf<char>*>(buffer) != nullptr;
#else
    return true; // the standard streams' buffers have no public type here
#endif
}

// The answer for the buffer type that this thread wrote to last: a thread
// keeps writing to one output, and the casts would lengthen every line's
// hold of the stream lock.
struct LastBufferType {
    const std::type_info* type = nullptr;
    bool reachesDescriptor = false;
};
thread_local LastBufferType LastWrittenType;

void write(std::ostream& out, const char* text, std::size_t size, bool flush) {
    if (size > 0) out.write(text, static_cast<std::streamsize>(size));
    if (flush) out.flush();
}

} // namespace

bool mayReachDescriptor(const std::ostream& out) noexcept {
    const std::streambuf* buffer = out.rdbuf();
    if (!buffer) return false;
    const std::type_info& type = typeid(*buffer);
    LastBufferType& last = LastWrittenType;
    if (last.type != &type) {
        last.reachesDescriptor = reachesDescriptor(buffer);
        last.type = &type;
    }
    return last.reachesDescriptor;
}

void writeToStream(std::ostream& out, const char* text, std::size_t size, bool flush) {
    // A stream in a failed state writes nothing.
    if (!out.good() || !mayReachDescriptor(out)) return write(out, text, size, flush);
    QuietBrokenOutput quiet;
    // What the stream's own state says is no help: C's stdio, say, reports
    // a line as written that its flush then failed to write.
    quiet.watchPending();
    write(out, text, size, flush);
}

void flushStream(std::ostream& out) {
    writeToStream(out, nullptr, 0, true);
}

} // namespace Vostrel::Log::detail

// A thread's std::ostream on the log file, each insertion handed over whole
// (thread_stream.h).
#include "output/file/thread_stream.h"

#include "output/dropped_lines.h"
#include "output/file/log_file.h"

#include <cerrno>
#include <new>

namespace Vostrel::Log::detail {

// A std::string that cannot grow throws; the stream would take that for a
// broken buffer and set badbit for good, losing every later insertion.
ThreadFileBuffer::int_type ThreadFileBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()) || dropping_)
        return traits_type::not_eof(c);
    try {
        pending_.push_back(traits_type::to_char_type(c));
    } catch (const std::bad_alloc&) {
        drop();
    }
    return traits_type::not_eof(c);
}

std::streamsize ThreadFileBuffer::xsputn(const char_type* text, std::streamsize size) {
    if (dropping_) return size;
    try {
        pending_.append(text, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        drop();
    }
    return size;
}

// The end of every insertion comes here, with its bytes; a flush of the
// stream (std::flush, std::endl after its line end) comes with none.
int ThreadFileBuffer::sync() {
    if (dropping_) {
        dropping_ = false;
        noteLinesDropped(1, ENOMEM);
    } else if (pending_.empty()) {
        flushLogFile();
    } else {
        handOver();
    }
    return 0;
}

// Dropped whole: a part of it would go out as if it were all.
void ThreadFileBuffer::drop() noexcept {
    pending_.clear();
    dropping_ = true;
}

void ThreadFileBuffer::handOver() noexcept {
    if (pending_.empty()) return;
    appendInsertion(pending_.data(), pending_.size());
    pending_.clear();
}

ThreadFileStream::ThreadFileStream(const LogFile& file, const std::locale& locale)
    : std::ostream(nullptr), buffer_(file) {
    rdbuf(&buffer_);
    setf(std::ios::unitbuf);
    imbue(locale);
}

} // namespace Vostrel::Log::detail

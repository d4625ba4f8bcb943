// A thread's std::ostream on the log file, each insertion handed over whole
// (thread_stream.h).
#include "output/file/thread_stream.h"

#include "output/file/log_file.h"

namespace Vostrel::Log::detail {

ThreadFileBuffer::int_type ThreadFileBuffer::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        pending_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

std::streamsize ThreadFileBuffer::xsputn(const char_type* text, std::streamsize size) {
    pending_.append(text, static_cast<std::size_t>(size));
    return size;
}

// The end of every insertion comes here, with its bytes; a flush of the
// stream (std::flush, std::endl after its line end) comes with none.
int ThreadFileBuffer::sync() {
    if (pending_.empty())
        flushLogFile();
    else
        handOver();
    return 0;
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

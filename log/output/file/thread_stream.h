// A thread's std::ostream on the log file. Its buffer gathers the bytes of
// one insertion and hands them over whole when the insertion ends (the
// stream is unitbuf), so that insertions of several threads never mix. A
// flush of the stream, which hands over nothing, writes everything through.
#ifndef VOSTREL_LOG_OUTPUT_FILE_THREAD_STREAM_H
#define VOSTREL_LOG_OUTPUT_FILE_THREAD_STREAM_H

#include <locale>
#include <ostream>
#include <streambuf>
#include <string>

namespace Vostrel::Log {
class LogFile;
}

namespace Vostrel::Log::detail {

class ThreadFileBuffer : public std::streambuf {
public:
    explicit ThreadFileBuffer(const LogFile& file) : file_(&file) {}
    ~ThreadFileBuffer() override { handOver(); }
    const LogFile* file() const { return file_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* text, std::streamsize size) override;
    int sync() override;

private:
    void handOver() noexcept;
    void drop() noexcept;

    const LogFile* file_;
    std::string pending_;
    // Memory was refused for this insertion's bytes: the rest of it is
    // dropped too, and the stream stays good for the next one.
    bool dropping_ = false;
};

class ThreadFileStream : public std::ostream {
public:
    ThreadFileStream(const LogFile& file, const std::locale& locale);

private:
    ThreadFileBuffer buffer_;
};

} // namespace Vostrel::Log::detail

#endif

#include "library_file_check.h"

#if defined(__ELF__)

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // A short read counts as failure, so a partly filled header is never used.
    bool readAt(void* into, std::size_t size, off_t offset) const {
        return fd_ >= 0 && pread(fd_, into, size, offset) == static_cast<ssize_t>(size);
    }
    std::optional<off_t> size() const {
        struct stat status {};
        if (fd_ < 0 || fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        return status.st_size;
    }

private:
    int fd_;
};

bool isNativeElf(const ElfW(Ehdr) & header) {
    // The entry size must match because the table is read straight into an array of this type.
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
           header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
           header.e_phentsize == sizeof(ElfW(Phdr));
}

} // namespace

std::optional<std::string> whyLoaderWouldFault(const std::string& path) {
    const OpenFile file(path);
    const std::optional<off_t> fileSize = file.size();
    ElfW(Ehdr) header{};
    if (!fileSize || !file.readAt(&header, sizeof header, 0) || !isNativeElf(header))
        return std::nullopt;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!file.readAt(segments.data(), segments.size() * sizeof(ElfW(Phdr)),
                     static_cast<off_t>(header.e_phoff)))
        return std::nullopt; // the loader reports a short program header table itself
    const auto available = static_cast<std::uint64_t>(*fileSize);
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        // Subtracting after the first test avoids overflow in offset plus size. With 1000 bytes
        // available, offset 900 and size 200 are refused, since 200 exceeds 100.
        if (segment.p_offset > available || segment.p_filesz > available - segment.p_offset)
            return path + ": file too short";
    }
    return std::nullopt;
}

#else

std::optional<std::string> whyLoaderWouldFault(const std::string&) {
    return std::nullopt;
}

#endif

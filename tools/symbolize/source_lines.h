// A module's debug information opened with libdwfl: a module offset (the
// module's own address, as a frame line prints it) to the functions, files
// and lines there, the inlined ones first.
#ifndef VOSTREL_TOOLS_SYMBOLIZE_SOURCE_LINES_H
#define VOSTREL_TOOLS_SYMBOLIZE_SOURCE_LINES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Dwfl;
struct Dwfl_Module;

namespace vostrel_symbolize {

struct SourceFrame {
    std::string function; // demangled
    std::string file;
    int line = 0; // 0 when the compiler gave the address no line
};

struct SourceLookup {
    // Innermost first: the functions inlined at the address, then the one
    // that holds the code.
    std::vector<SourceFrame> frames;
    std::string whyNot; // when `frames` is empty
};

class SourceLines {
public:
    // Null, with why not, when libdwfl cannot take the file.
    static std::unique_ptr<SourceLines> open(const std::string& debugFile, std::string& whyNot);
    ~SourceLines();
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    SourceLookup at(std::uint64_t moduleOffset) const;

private:
    SourceLines(Dwfl* session, Dwfl_Module* module, std::string file);

    Dwfl* session;
    Dwfl_Module* module;
    std::string file;
};

} // namespace vostrel_symbolize

#endif

// The file is reported to libdwfl as an offline module with no search for
// other debug files: the finder already chose the one that matches the
// build-id. A stripped file's --only-keep-debug twin keeps the program
// headers, so its addresses are the module's own, as the frames print them.
#include "source_lines.h"

#include "demangle.h"

#include <dwarf.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>

namespace vostrel_symbolize {
namespace {

// Searching for further debug files is the finder's business, not libdwfl's.
int noOtherDebugFile(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                     GElf_Word, char**) {
    return -1;
}

const Dwfl_Callbacks OfflineCallbacks = {
    dwfl_build_id_find_elf,
    noOtherDebugFile,
    dwfl_offline_section_address,
    nullptr,
};

// The linkage name (which says the namespaces and the parameters) or else
// the plain name, from the DIE itself or the declaration it completes.
std::string functionName(Dwarf_Die* function) {
    Dwarf_Attribute attribute;
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name})
        if (dwarf_attr_integrate(function, name, &attribute))
            if (const char* text = dwarf_formstring(&attribute)) return demangled(text);
    return "??";
}

// Where an inlined function's code was put: its call's file and line.
void callSite(Dwarf_Die* inlined, Dwarf_Die* unit, SourceFrame& caller) {
    Dwarf_Attribute attribute;
    Dwarf_Word value = 0;
    caller.file.clear();
    caller.line = 0;
    Dwarf_Files* files = nullptr;
    std::size_t fileCount = 0;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attribute), &value) == 0 &&
        dwarf_getsrcfiles(unit, &files, &fileCount) == 0 && value < fileCount)
        if (const char* name = dwarf_filesrc(files, value, nullptr, nullptr)) caller.file = name;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attribute), &value) == 0)
        caller.line = static_cast<int>(value);
}

} // namespace

std::unique_ptr<SourceLines> SourceLines::open(const std::string& debugFile, std::string& whyNot) {
    Dwfl* session = dwfl_begin(&OfflineCallbacks);
    if (!session) {
        whyNot = std::string("libdwfl: ") + dwfl_errmsg(-1);
        return nullptr;
    }
    Dwfl_Module* module = dwfl_report_offline(session, debugFile.c_str(), debugFile.c_str(), -1);
    if (!module || dwfl_report_end(session, nullptr, nullptr) != 0) {
        whyNot = debugFile + " cannot be read: " + dwfl_errmsg(-1);
        dwfl_end(session);
        return nullptr;
    }
    return std::unique_ptr<SourceLines>(new SourceLines(session, module, debugFile));
}

SourceLines::SourceLines(Dwfl* session, Dwfl_Module* module, std::string file)
    : session(session), module(module), file(std::move(file)) {}

SourceLines::~SourceLines() {
    dwfl_end(session);
}

SourceLookup SourceLines::at(std::uint64_t moduleOffset) const {
    SourceLookup lookup;
    // An offline module is placed where libdwfl chose; the bias takes the
    // module's own address there.
    Dwarf_Addr placement = 0;
    if (!dwfl_module_getelf(module, &placement)) {
        lookup.whyNot = file + " cannot be read: " + dwfl_errmsg(-1);
        return lookup;
    }
    const Dwarf_Addr address = moduleOffset + placement;
    Dwarf_Addr bias = 0;
    Dwarf_Die* unit = dwfl_module_addrdie(module, address, &bias);
    Dwfl_Line* line = dwfl_module_getsrc(module, address);
    if (!unit || !line) {
        lookup.whyNot = "no line information for it in " + file;
        return lookup;
    }
    SourceFrame innermost;
    if (const char* name = dwfl_lineinfo(line, nullptr, &innermost.line, nullptr, nullptr, nullptr))
        innermost.file = name;

    // The scopes as nested in the unit, innermost first: dwarf_getscopes goes on
    // from an inlined function to the scopes of its abstract definition, while
    // the caller it was inlined into is what a reader wants next.
    Dwarf_Die* scopes = nullptr;
    int scopeCount = dwarf_getscopes(unit, address - bias, &scopes);
    if (scopeCount > 0) {
        Dwarf_Die innermostScope = scopes[0];
        std::free(scopes);
        scopes = nullptr;
        scopeCount = dwarf_getscopes_die(&innermostScope, &scopes);
    }
    SourceFrame current = innermost;
    for (int i = 0; i < scopeCount; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram) continue;
        current.function = functionName(&scopes[i]);
        lookup.frames.push_back(current);
        if (tag == DW_TAG_subprogram) break;
        callSite(&scopes[i], unit, current);
    }
    std::free(scopes);
    if (lookup.frames.empty()) {
        // Lines but no function around them: the symbol table's name.
        const char* symbol = dwfl_module_addrname(module, address);
        innermost.function = symbol ? demangled(symbol) : "??";
        lookup.frames.push_back(innermost);
    }
    return lookup;
}

} // namespace vostrel_symbolize

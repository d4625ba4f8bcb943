// The line that says a variable's value was not understood. The
// configuration sits below the outputs, so it writes to descriptor 2 itself:
// the output may not be settled yet, and may be a file the user never reads
// at once; the user who set the variable is at the terminal.
#include "configuration/setting_complaint.h"

#include <unistd.h>

#include <cerrno>

namespace Vostrel::Log::detail {

void complainAboutSetting(const std::string& line) noexcept {
    try {
        const std::string whole = line + '\n';
        const char* at = whole.data();
        std::size_t left = whole.size();
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, at, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
    } catch (...) {
        // No memory for the line: the setting is ignored all the same.
    }
}

std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    return result + '"';
}

} // namespace Vostrel::Log::detail

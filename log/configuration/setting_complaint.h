// One line on standard error about a variable whose value the facility
// cannot use, written whole, before any output is settled.
#ifndef VOSTREL_LOG_SETTING_COMPLAINT_H
#define VOSTREL_LOG_SETTING_COMPLAINT_H

#include <string>

namespace Vostrel::Log::detail {

// Writes `line` and a line end to descriptor 2 in one write where it can.
void complainAboutSetting(const std::string& line) noexcept;

// `text` in double quotes, with a quote or backslash in it escaped, so that
// spaces and empty values show.
std::string quoted(const std::string& text);

} // namespace Vostrel::Log::detail

#endif

#pragma once
// The process logger: one line on standard error, "YYYY/MM/DD HH:MM:SS message",
// local time, no prefix. Only start-up failures are logged, so the one operation
// is the fatal one.
#include <ctime>
#include <string>
#include <string_view>

namespace platform::log {

// The line that Fatal writes for `message` at local time `when` (a line feed is
// added only when the message does not already end with one).
std::string FormatLine(std::string_view message, std::time_t when);

// Writes the line for `message` and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace platform::log

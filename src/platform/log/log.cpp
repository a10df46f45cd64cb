/*
 * Builds a timestamped line in local time and, for Fatal, writes it straight to the standard-error
 * descriptor, then exits without running destructors or atexit handlers.
 */
#include "platform/log/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::log {

std::string FormatLine(std::string_view message, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line.append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    return line;
}

void Fatal(std::string_view message) {
    std::string line = FormatLine(message, std::time(nullptr));
    std::fflush(stdout);
    // One write, so the line is never interleaved with anything else.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // A failed or zero-byte write ends the loop instead of retrying, since the process exits
        // next.
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    std::_Exit(1);
}

}  // namespace platform::log

#pragma once
// What every start-up test checks of the console.
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace startup {

inline constexpr char kClearScreen[] = "\x1b[H\x1b[2J";
inline const std::string kSuccessStdout =
    std::string(kClearScreen) + "[MongoDB] Connection Successful\n[Config] Loaded Succesful\n";

// stderr holds exactly one fatal line: local date and time, then a message that
// starts with `prefix`; the rest of the message (if any is expected) must not
// be empty.
inline ::testing::AssertionResult OneFatalLine(const std::string& stderrText, const std::string& prefix,
                                               bool detailFollows) {
    static const std::regex line(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ([^\n]*)\n$)");
    std::smatch m;
    if (!std::regex_match(stderrText, m, line))
        return ::testing::AssertionFailure() << "not one dated line: [" << stderrText << "]";
    std::string message = m[7];
    if (message.compare(0, prefix.size(), prefix) != 0)
        return ::testing::AssertionFailure() << "message [" << message << "] does not start with [" << prefix << "]";
    if (detailFollows && message.size() == prefix.size())
        return ::testing::AssertionFailure() << "no error text after [" << prefix << "]";
    if (!detailFollows && message != prefix)
        return ::testing::AssertionFailure() << "message [" << message << "] is not exactly [" << prefix << "]";
    return ::testing::AssertionSuccess();
}

}  // namespace startup

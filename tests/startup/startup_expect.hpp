#pragma once
// What every start-up test checks of the console.
#include <gtest/gtest.h>

#include <string_view>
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
    // "YYYY/MM/DD HH:MM:SS " then the message and one line feed.
    static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    bool dated = stderrText.size() > shape.size() && stderrText.back() == '\n' &&
                 stderrText.find('\n') == stderrText.size() - 1;
    for (std::size_t i = 0; dated && i < shape.size(); ++i) {
        char c = stderrText[i];
        dated = shape[i] == 'd' ? (c >= '0' && c <= '9') : c == shape[i];
    }
    if (!dated) return ::testing::AssertionFailure() << "not one dated line: [" << stderrText << "]";
    std::string message = stderrText.substr(shape.size(), stderrText.size() - shape.size() - 1);
    if (message.compare(0, prefix.size(), prefix) != 0)
        return ::testing::AssertionFailure() << "message [" << message << "] does not start with [" << prefix << "]";
    if (detailFollows && message.size() == prefix.size())
        return ::testing::AssertionFailure() << "no error text after [" << prefix << "]";
    if (!detailFollows && message != prefix)
        return ::testing::AssertionFailure() << "message [" << message << "] is not exactly [" << prefix << "]";
    return ::testing::AssertionSuccess();
}

}  // namespace startup

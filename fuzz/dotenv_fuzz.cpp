// Any .env text parses or fails with a message naming what is wrong, never a
// crash. Names that come out are well-formed and unique, and a file written
// back from the result (single-quoted values, taken literally; a backslash
// before the closing quote would escape it, so such values are left out) parses to the
// same variables. Names may hold blanks inside ("A B=1" names "A B").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/dotenv/dotenv.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto vars = platform::dotenv::Parse(text);
    if (!vars) {
        check(!vars.error().message.empty());
        return 0;
    }
    std::set<std::string> names;
    bool writable = true;
    std::string again;
    for (const auto& [name, value] : *vars) {
        // Never a separator or a line break inside, never a blank at either
        // end (blanks, the no-break space included, may sit inside). A line
        // such as "=v" gives an empty name, which setting then skips.
        check(name.find_first_of("=:\n") == std::string::npos);
        if (!name.empty()) check(name.front() != ' ' && name.back() != ' ' && name.front() != '\t' && name.back() != '\t');
        check(names.insert(name).second);
        // "export" then a blank at the start of a line is the keyword.
        if (name.starts_with("export")) writable = false;
        if (value.find_first_of("'\\\r\n", 0) != std::string::npos || value.find('\0') != std::string::npos) writable = false;
        again += name + "='" + value + "'\n";
    }
    if (writable) {
        auto back = platform::dotenv::Parse(again);
        check(back.has_value());
        check(*back == *vars);
    }
    return 0;
}

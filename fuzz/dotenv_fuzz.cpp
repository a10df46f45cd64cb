// Any .env text parses or fails with a message naming what is wrong, never a
// crash. Names that come out are well-formed and unique, and a file written
// back from the result (single-quoted values, taken literally) parses to the
// same variables.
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
        check(!name.empty());
        check(name.find_first_of("= \t\r\n#'\"\\$", 0) == std::string::npos && name.find('\0') == std::string::npos);
        check(names.insert(name).second);
        if (value.find_first_of("'\r\n", 0) != std::string::npos || value.find('\0') != std::string::npos) writable = false;
        again += name + "='" + value + "'\n";
    }
    if (writable) {
        auto back = platform::dotenv::Parse(again);
        check(back.has_value());
        check(*back == *vars);
    }
    return 0;
}

// Any body must decode or give one of the reader's texts, never crash, and a
// successful decode must leave the fields valid UTF-8 and say how far it read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"

namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string a, b, c;
    std::array<platform::json::TextField, 3> fields{{{"username", &a}, {"email", &b}, {"password", &c}}};
    auto read = platform::json::DecodeRecord(in, "AuthDTO", fields);
    if (read) {
        if (*read > size) std::abort();
        if (!validUtf8(a) || !validUtf8(b) || !validUtf8(c)) std::abort();
    } else if (read.error().message.empty()) {
        std::abort();
    }
    return 0;
}

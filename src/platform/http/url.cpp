/*
 * Decodes percent-escapes and turns raw query strings into a map from decoded names to all of
 * their decoded values, in order.
 */
#include "platform/http/url.hpp"

namespace platform::http {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Fails when '%' has fewer than two characters after it or a non-hex digit, as in "%4" or "%g1".
// "%2B" gives '+', while a literal '+' becomes a space only when plusIsSpace is set.
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// "a=1&a=2&b" gives a:["1","2"] and b:[""]. Empty pairs, pairs containing ';' and pairs with bad
// escapes are each dropped on their own.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view rawQuery) {
    std::map<std::string, std::vector<std::string>> params;
    while (!rawQuery.empty()) {
        std::size_t amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        std::string_view rawName = pair.substr(0, eq);
        std::string_view rawValue = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        auto name = PercentDecode(rawName, true);
        auto value = PercentDecode(rawValue, true);
        if (!name || !value) continue;
        params[*name].push_back(std::move(*value));
    }
    return params;
}

}  // namespace platform::http

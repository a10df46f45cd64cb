#pragma once
// Percent-decoding of request paths and query strings.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// Decodes %XX escapes (and, for query components, "+" as a space). A "%" not
// followed by two hexadecimal digits makes the whole text malformed.
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace);

// The query's name/value pairs, every value of a repeated name in order.
// Malformed pairs (bad escapes, a ";" in the pair) are left out.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view rawQuery);

}  // namespace platform::http

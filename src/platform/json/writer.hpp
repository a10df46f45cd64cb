#pragma once
// Compact JSON output: no white space between tokens, object members in
// ascending byte order of their names, and strings escaped so that the text is
// safe inside HTML ("<", ">", "&", U+2028 and U+2029 as \u escapes) with every
// invalid UTF-8 byte replaced by \ufffd.
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace platform::json {

// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);
// Appends `v` in compact form.
void Append(std::string& out, const Value& v);
// `v` in compact form, without a final line feed.
std::string Marshal(const Value& v);

}  // namespace platform::json

#pragma once
// Reads one JSON value from the start of a byte text into a record whose fields
// are all texts. The reader is a small iterative state machine, so nesting depth
// costs heap, never stack, and every syntax error is reported in the short
// phrases clients already know ("invalid character 'x' after object key").
//
// Decoding rules:
//   - leading white space is skipped; whatever follows the value is not examined;
//   - object keys match a field's JSON key exactly first, then ignoring letter case;
//   - the last occurrence of a key wins; null leaves a field (or the record) as it was;
//   - keys that match no field are skipped whatever their value;
//   - a value of the wrong kind is reported only after the whole value has been read;
//   - each byte of invalid UTF-8 inside a string becomes U+FFFD.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::json {

// One text field of a record: its JSON key and where its value goes.
struct TextField {
    std::string_view key;
    std::string* value = nullptr;
};

// Deeper nesting than this is refused instead of read.
inline constexpr std::size_t kMaxDepth = 10000;

// Decodes the value at the start of `input` into `fields`. `typeName` names the
// record in type-mismatch texts. Gives the number of bytes the value took,
// leading white space included, so the caller can leave the rest unread.
Result<std::size_t> DecodeRecord(std::string_view input, std::string_view typeName,
                                 std::span<const TextField> fields);

// How an offending byte is shown in a syntax error: quoted, with control and
// other unprintable bytes escaped ('\x01', '\n', '\'').
std::string QuoteChar(unsigned char c);

// `raw` (the bytes between the quotes of a JSON string, escapes included and
// already known to be well formed) decoded, invalid UTF-8 replaced by U+FFFD.
std::string Unquote(std::string_view raw);

}  // namespace platform::json

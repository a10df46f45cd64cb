#pragma once
// The "email" check. An address passes when it is both
//   - one RFC 5322 mailbox, UTF-8 allowed as RFC 6532 allows it (ParseAddress), and
//   - of the plain shape local@label.label (HasEmailShape), which leaves out the
//     display names, comments, white space and domain literals that the address
//     grammar itself allows.
#include <string_view>

namespace platform::validator {

// True when the whole text is exactly one mailbox: a bare address (local@domain), or a display
// name with the bare address in angle brackets, with comments and folding white
// space where the grammar allows them. Dot-atoms never start or end with a dot
// nor hold two in a row; invalid UTF-8 fails.
bool ParseAddress(std::string_view text);

// True when the whole text is a dot-atom or quoted local part, "@", one or more
// domain labels each followed by a dot, a final label that starts and ends with
// a letter, and at most one dot after it. Non-ASCII characters count only in
// the ranges U+00A0-U+D7FF, U+F900-U+FDCF and U+FDF0-U+FFEF.
bool HasEmailShape(std::string_view text);

// Both of the above.
bool IsEmail(std::string_view text);

}  // namespace platform::validator

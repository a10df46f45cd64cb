#pragma once
// Lexical cleaning of request paths.
#include <string>
#include <string_view>

namespace platform::http {

// The shortest rooted path equivalent to `p`: repeated slashes collapsed, "."
// dropped, ".." resolved (never above the root). Always starts with "/".
std::string CleanRooted(std::string_view p);

// The form a router compares against: an empty path becomes "/", a leading "/"
// is added when missing, the path is cleaned, and a final "/" the path had is
// kept (unless the result is "/" itself).
std::string CleanPath(std::string_view p);

}  // namespace platform::http

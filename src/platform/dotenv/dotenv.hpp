#pragma once
// The environment-file loader: parses a .env text and adds its variables to
// the process environment without overriding any that already exist.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform::dotenv {

// Variables in the order of their first definition; a name defined twice
// keeps its last value.
using Variables = std::vector<std::pair<std::string, std::string>>;

// Parses the whole text of an environment file. Any syntax error fails the
// whole file (the error names the line).
Result<Variables> Parse(std::string_view text);

// Reads and parses `path`, then sets each of its variables whose name is not
// in the process environment at the moment of loading (an empty variable
// counts as present). Failures to set a single variable are ignored.
Status Load(const std::string& path);

}  // namespace platform::dotenv

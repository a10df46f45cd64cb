#pragma once
// The record validator: applies the checks each field of a record declares, in
// field order, and reports every field whose check failed, one line per field:
//   Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'email' tag
// Only a field's first failing check is reported; lines are joined by "\n".
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace platform::validator {

enum class Check {
    Required,  // the text is not empty
    Email,     // the text is one e-mail address of the accepted shape (email.hpp)
};

// The tag name a check is reported under.
std::string_view CheckName(Check check);

// One field of a record as the validator sees it.
struct Field {
    std::string_view name;  // the field's own name, never its JSON key
    std::string_view value;
    std::span<const Check> checks;  // in the order they are applied
};

class Validate {
public:
    // `typeName` heads each field's namespace ("AuthDTO.Username").
    Status Struct(std::string_view typeName, std::span<const Field> fields) const;
};

}  // namespace platform::validator

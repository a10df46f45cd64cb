#pragma once
// The key type under which the validation middleware hands the decoded record to
// the handler. A key type of its own, so that a plain text "dto" never finds it.
#include <string>

namespace middleware {

struct ctxKey {
    std::string text;
    bool operator==(const ctxKey&) const = default;
};

// The one key the service uses.
inline const ctxKey dtoKey{"dto"};

}  // namespace middleware

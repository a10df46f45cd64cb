#include "source/middleware/validation_middleware.hpp"

namespace middleware {

// Default settings: fields are named by their own names, checks run in the
// order each field declares them.
const platform::validator::Validate validate{};

}  // namespace middleware

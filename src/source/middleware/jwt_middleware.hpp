#pragma once
// The token guard: lets a request through only with a token that the check accepts.
#include "platform/http/request.hpp"

namespace middleware {

// Wraps `next`: a request whose token fails the check gets 401 "Unauthorized"
// and never reaches `next`; any other goes on unchanged.
platform::http::Handler JWTMiddleware(platform::http::Handler next);

}  // namespace middleware

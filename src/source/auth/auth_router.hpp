#pragma once
// Registers the authentication group on the root router.
#include "platform/http/router.hpp"

namespace auth {

// "/auth" + "/sign-in" and "/auth" + "/sign-up", POST only, behind the token
// guard and each with its own credentials validation.
void AuthRouter(platform::http::Router& router);

}  // namespace auth

#pragma once
// Attaches the authentication route group to the root router.
#include "platform/http/router.hpp"

namespace auth {

void AuthRouter(platform::http::Router& router);

}  // namespace auth

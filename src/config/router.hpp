#pragma once
// The handler chain the server calls: the cross-origin layer around the root
// router, which holds the index route and the authentication group.
#include "platform/http/request.hpp"

namespace config {

// Builds the root router (strict slash on, GET "/" to indexRoute, then the
// authentication group) and returns it behind the cross-origin layer.
platform::http::Handler RouterFunc();

// The cross-origin layer around `handler`.
platform::http::Handler handlerRouter(platform::http::Handler handler);

// GET "/": the welcome envelope.
void indexRoute(platform::http::ResponseWriter& w, platform::http::Request& r);

}  // namespace config

#include "source/middleware/jwt_middleware.hpp"

#include <utility>

#include "key/token.hpp"
#include "source/middleware/sendJson.hpp"

namespace middleware {

platform::http::Handler JWTMiddleware(platform::http::Handler next) {
    return [next = std::move(next)](platform::http::ResponseWriter& res, platform::http::Request& req) {
        // Why the check failed is not the client's business: every failure looks the same.
        if (!key::ValidToken(req)) {
            sendJSON(res, "Unauthorized", 401);
            return;
        }
        next(res, req);
    };
}

}  // namespace middleware

#include "config/router.hpp"

#include <memory>

#include "platform/http/cors.hpp"
#include "platform/http/router.hpp"
#include "source/auth/auth_router.hpp"
#include "source/handler/client/context.hpp"

namespace config {

platform::http::Handler RouterFunc() {
    auto router = std::make_shared<platform::http::Router>();
    router->StrictSlash(true);
    router->HandleFunc("/", indexRoute).Methods({"GET"});
    auth::AuthRouter(*router);
    return handlerRouter(platform::http::AsHandler(std::move(router)));
}

platform::http::Handler handlerRouter(platform::http::Handler handler) {
    platform::http::CorsOptions opts;
    opts.allowedOrigins = {"*"};
    opts.allowedMethods = {"GET", "POST", "PUT"};
    // "Autorization", which the token guard reads, is deliberately not listed:
    // browsers will not send it cross-origin.
    opts.allowedHeaders = {"Authorization", "Content-Type", "application/json"};
    opts.preflightStatus = 204;
    return platform::http::Cors(std::move(opts)).Wrap(std::move(handler));
}

void indexRoute(platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto ctx = client::Init(w, r);
    if (!ctx) {
        // Init failed, so there is no context to answer through: build a bare one.
        client::HttpContext bare;
        bare.Handler.Req = &r;
        bare.Handler.Res = &w;
        (void)bare.InternalServerError(ctx.error());
        return;
    }
    (void)ctx->Json(200, "Welcome to the REST API", {}, nullptr);
}

}  // namespace config

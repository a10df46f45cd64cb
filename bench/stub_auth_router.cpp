// A stand-in authentication group for load runs of the handler chain: same
// prefix and routes, answering 401 like a guard that rejects every token.
#include "source/auth/auth_router.hpp"
#include "source/middleware/sendJson.hpp"

namespace auth {

void AuthRouter(platform::http::Router& router) {
    auto& group = router.PathPrefix("/auth").Subrouter();
    auto reject = [](platform::http::ResponseWriter& w, platform::http::Request&) {
        middleware::sendJSON(w, "Unauthorized", 401);
    };
    group.HandleFunc("/sign-up", reject).Methods({"POST"});
    group.HandleFunc("/sign-in", reject).Methods({"POST"});
}

}  // namespace auth

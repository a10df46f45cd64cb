#include "test_auth_router.hpp"

#include "source/auth/auth_router.hpp"
#include "source/handler/client/context.hpp"
#include "source/middleware/sendJson.hpp"

namespace testauth {
namespace {
std::atomic<int> guardRuns{0};
}
int GuardRuns() { return guardRuns.load(); }
void Reset() { guardRuns = 0; }
}  // namespace testauth

namespace auth {

void AuthRouter(platform::http::Router& router) {
    using platform::http::Handler;
    auto& group = router.PathPrefix("/auth").Subrouter();
    group.Use([](Handler next) -> Handler {
        return [next](platform::http::ResponseWriter& w, platform::http::Request& r) {
            ++testauth::guardRuns;
            if (r.GetHeader().Get("Autorization") != testauth::kGoodToken) {
                middleware::sendJSON(w, "Unauthorized", 401);
                return;
            }
            next(w, r);
        };
    });
    auto endpoint = [](const char* message) {
        return [message](platform::http::ResponseWriter& w, platform::http::Request& r) {
            auto ctx = client::Init(w, r);
            if (ctx) (void)ctx->Success(message);
        };
    };
    group.HandleFunc("/sign-up", endpoint("up")).Methods({"POST"});
    group.HandleFunc("/sign-in", endpoint("in")).Methods({"POST"});
}

}  // namespace auth

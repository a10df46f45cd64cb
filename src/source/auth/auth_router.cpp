#include "source/auth/auth_router.hpp"

#include "source/auth/auth_controller.hpp"
#include "source/auth/auth_validator.hpp"
#include "source/middleware/jwt_middleware.hpp"
#include "source/middleware/validation_middleware.hpp"

namespace auth {

void AuthRouter(platform::http::Router& router) {
    auto& group = router.PathPrefix("/auth").Subrouter();
    // Every route of the group sits behind the token guard, sign-up and sign-in
    // included: operators hand out the first tokens.
    group.Use(middleware::JWTMiddleware);
    // Each route decodes into a record of its own.
    group.HandleFunc("/sign-in", middleware::ValidatorMiddleware<AuthDTO>(SignIn)).Methods({"POST"});
    group.HandleFunc("/sign-up", middleware::ValidatorMiddleware<AuthDTO>(SignUp)).Methods({"POST"});
}

}  // namespace auth

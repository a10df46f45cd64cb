/*
 * Serves the two credential endpoints. Each call builds a controller with a new service and
 * snapshots the request into a client context. It then takes the AuthDTO pointer stored under
 * dtoKey in the request context and passes its fields to the service. Answers go through the
 * context's envelope: sign-in wraps the token in an object, and sign-up sends the new identifier
 * as a plain value.
 */
#include "source/auth/auth_controller.hpp"

#include "platform/json/value.hpp"
#include "source/auth/auth_validator.hpp"
#include "source/handler/client/context.hpp"

namespace auth {
namespace {

platform::ContextPtr requestContext(const platform::http::Request& req) {
    return req.Ctx() ? req.Ctx() : platform::Context::Background();
}

}  // namespace

AuthController injection() { return AuthController(std::make_shared<AuthService>()); }

void SignIn(platform::http::ResponseWriter& res, platform::http::Request& req) {
    AuthController controller = injection();
    auto ctx = client::Init(res, req);
    if (!ctx) {
        // Init failed, so nothing has been written yet; answer through a bare
        // context bound to the writer.
        client::HttpContext bare;
        bare.Handler.Req = &req;
        bare.Handler.Res = &res;
        bare.InternalServerError(ctx.error());
        return;
    }
    auto dto = client::GetDTO<AuthDTO*>(requestContext(req));
    if (!dto || *dto == nullptr) {
        // A lookup that succeeded but held a null pointer has no error of its own, so one is made
        // for the answer.
        ctx->Error("Invalid validated data", dto ? platform::Error("no dto in context") : dto.error());
        return;
    }
    const AuthDTO& cred = **dto;
    auto token = controller.authService->signIn(requestContext(req), cred.Username, cred.Email, cred.Password);
    if (!token) {
        ctx->Error("Authentication failed", token.error());
        return;
    }
    // One object as the only data value gives "data":[{"token":"..."}].
    ctx->Success("Sign in successful", platform::json::Object{{"token", std::move(*token)}});
}

void SignUp(platform::http::ResponseWriter& res, platform::http::Request& req) {
    AuthController controller = injection();
    auto ctx = client::Init(res, req);
    if (!ctx) {
        client::HttpContext bare;
        bare.Handler.Req = &req;
        bare.Handler.Res = &res;
        bare.InternalServerError(ctx.error());
        return;
    }
    auto dto = client::GetDTO<AuthDTO*>(requestContext(req));
    if (!dto || *dto == nullptr) {
        // Unlike SignIn, a missing or mistyped record is answered 500 here, not 400.
        ctx->InternalServerError(dto ? platform::Error("no dto in context") : dto.error());
        return;
    }
    const AuthDTO& cred = **dto;
    auto id = controller.authService->signUp(requestContext(req), cred.Username, cred.Email, cred.Password);
    if (!id) {
        ctx->Error("Authentication failed", id.error());
        return;
    }
    ctx->Success("Sign up successful", std::move(*id));
}

}  // namespace auth

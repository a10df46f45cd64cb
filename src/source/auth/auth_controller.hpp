#pragma once
// The HTTP side of sign-up and sign-in: read the validated credentials, call the
// service, answer with the response envelope.
#include <memory>

#include "platform/http/request.hpp"
#include "source/auth/auth_service.hpp"

namespace auth {

class AuthController {
public:
    explicit AuthController(std::shared_ptr<AuthService> service) : authService(std::move(service)) {}

    std::shared_ptr<AuthService> authService;
};

// A new controller holding a new service.
AuthController injection();

// Endpoint handlers; each call builds a controller of its own.
void SignIn(platform::http::ResponseWriter& res, platform::http::Request& req);
void SignUp(platform::http::ResponseWriter& res, platform::http::Request& req);

}  // namespace auth

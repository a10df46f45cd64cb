#pragma once
// Bearer tokens: issued on sign-in, checked in front of the authentication routes.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/request.hpp"

namespace key {

// A token for `username`, signed RS256 with "private_key.pem", that expires 120
// seconds from now (whole seconds).
platform::Result<std::string> GenerateJWT(std::string_view username);
// The same at a given time, for callers that own the clock (tests).
platform::Result<std::string> GenerateJWTAt(std::string_view username, std::chrono::system_clock::time_point now);

// The token the request carries: the second of exactly two space-separated words
// of its first "Autorization" header (the misspelling is what clients send).
// Empty when there is none.
std::string getToken(const platform::http::Request& r);

// Checks the request's token against "public_key.pem". Errors: "missing or
// malformed token" (no key file read), the key loader's error, or "invalid token".
platform::Status ValidToken(const platform::http::Request& req);
platform::Status ValidTokenAt(const platform::http::Request& req, std::chrono::system_clock::time_point now);

}  // namespace key

#pragma once
// The short error body that middleware layers answer with: {"status":N,"error":"..."}.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace middleware {

struct ErrorResponse {
    std::int64_t Status = 0;
    std::string Error;
};

// The body for `resp`: compact JSON and a line feed.
std::string MarshalErrorResponse(const ErrorResponse& resp);

// Writes the short error body with `status` and `message` as its "error". A write
// failure (the client went away) is dropped.
void sendJSON(platform::http::ResponseWriter& res, std::string_view message, std::int64_t status);

}  // namespace middleware

#pragma once
// The response envelope that endpoint handlers answer with.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace client {

struct HttpResponse {
    std::int32_t Status = 0;
    std::string Message;                      // written only when not empty
    std::vector<platform::json::Value> Data;  // written only when not empty
    std::string Error;                        // written only when not empty
};

// The body for `resp`: "status", then "message", "data" and "error" when they
// are set, as compact JSON followed by one line feed.
std::string MarshalResponse(const HttpResponse& resp);

}  // namespace client

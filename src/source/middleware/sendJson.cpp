/*
 * Writes middleware error answers: a fixed body of status and error, sent after the JSON content
 * type is set and the status is written. Status 401 with "Unauthorized" gives
 * {"status":401,"error":"Unauthorized"} plus a line feed.
 */
#include "source/middleware/sendJson.hpp"

#include <charconv>

#include "platform/json/writer.hpp"

namespace middleware {

std::string MarshalErrorResponse(const ErrorResponse& resp) {
    std::string out = "{\"status\":";
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, resp.Status);
    out.append(buf, end);
    out += ",\"error\":";
    platform::json::AppendString(out, resp.Error);
    out += "}\n";
    return out;
}

void sendJSON(platform::http::ResponseWriter& res, std::string_view message, std::int64_t status) {
    res.GetHeader().Set("Content-Type", "application/json");
    res.WriteHeader(static_cast<int>(status));
    (void)res.Write(MarshalErrorResponse(ErrorResponse{status, std::string(message)}));
}

}  // namespace middleware

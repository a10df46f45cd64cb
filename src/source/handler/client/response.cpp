/*
 * Serializes the envelope by hand so that empty fields are left out: status 200 with message "ok"
 * and nothing else gives {"status":200,"message":"ok"} plus a line feed.
 */
#include "source/handler/client/response.hpp"

#include <charconv>

#include "platform/json/writer.hpp"

namespace client {

std::string MarshalResponse(const HttpResponse& resp) {
    std::string out = "{\"status\":";
    // Sixteen bytes hold any 32-bit value in decimal, sign included.
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, resp.Status);
    out.append(buf, end);
    if (!resp.Message.empty()) {
        out += ",\"message\":";
        platform::json::AppendString(out, resp.Message);
    }
    if (!resp.Data.empty()) {
        out += ",\"data\":";
        platform::json::Append(out, platform::json::Value(platform::json::Array(resp.Data)));
    }
    if (!resp.Error.empty()) {
        out += ",\"error\":";
        platform::json::AppendString(out, resp.Error);
    }
    out += "}\n";
    return out;
}

}  // namespace client

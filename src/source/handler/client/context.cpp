/*
 * Builds the per-request context by reading the whole body up front. Every answer is written
 * through Json, which fills the envelope and then sends header, status and body in that order.
 * Error and InternalServerError are fixed-status shortcuts over Json.
 */
#include "source/handler/client/context.hpp"

#include "platform/http/url.hpp"

namespace client {

platform::Result<HttpContext> Init(platform::http::ResponseWriter& res, platform::http::Request& req) {
    auto& body = req.GetBody();
    auto bytes = body.ReadAll();
    if (!bytes) return platform::Fail(bytes.error());
    body.Close();

    HttpContext ctx;
    ctx.Request.Method = req.Method();
    ctx.Request.Url = req.Url();
    ctx.Request.Header = &req.GetHeader();
    ctx.Request.Params = platform::http::ParseQuery(req.RawQuery());
    ctx.Request.Body = std::move(*bytes);
    ctx.Handler.Req = &req;
    ctx.Handler.Res = &res;
    return ctx;
}

platform::Status HttpContext::Json(std::int32_t status, std::string message, std::vector<platform::json::Value> data,
                                   const platform::Error* err) {
    Response.Status = status;
    Response.Message = std::move(message);
    Response.Data = std::move(data);
    // A null err leaves Error empty, so the body has no "error" key.
    Response.Error = err ? err->message : std::string();

    auto& res = *Handler.Res;
    // Set before WriteHeader, because the header as it stands when the status goes out is what the
    // client gets.
    res.GetHeader().Set("Content-Type", "application/json");
    res.WriteHeader(status);
    auto written = res.Write(MarshalResponse(Response));
    if (!written) return platform::Fail(written.error());
    return {};
}

platform::Status HttpContext::Error(std::string message, const platform::Error& err) {
    return Json(400, std::move(message), {}, &err);
}

platform::Status HttpContext::InternalServerError(const platform::Error& err) {
    return Json(500, "Internal Server Error", {}, &err);
}

}  // namespace client

#pragma once
// The per-request context of an endpoint handler: a snapshot of the request, the
// envelope it answers with, and the raw handles.
#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/error.hpp"
#include "platform/http/request.hpp"
#include "platform/json/value.hpp"
#include "source/handler/client/response.hpp"
#include "source/middleware/ctx_key.hpp"

namespace client {

struct HttpRequest {
    std::string Method;
    std::string Url;
    platform::http::Header* Header = nullptr;  // the request's own map, not a copy
    std::map<std::string, std::vector<std::string>> Params;
    std::string Body;
};

struct HttpHandler {
    platform::http::Request* Req = nullptr;
    platform::http::ResponseWriter* Res = nullptr;
};

class HttpContext {
public:
    HttpRequest Request;
    HttpResponse Response;
    HttpHandler Handler;

    // Writes one complete answer: "Content-Type: application/json", the status
    // line, then the envelope. Gives back the error of the body write.
    platform::Status Json(std::int32_t status, std::string message, std::vector<platform::json::Value> data,
                          const platform::Error* err);

    // 200 with `message` and the data values.
    template <class... Values>
    platform::Status Success(std::string message, Values&&... data) {
        std::vector<platform::json::Value> list;
        list.reserve(sizeof...(Values));
        (list.emplace_back(std::forward<Values>(data)), ...);
        return Json(200, std::move(message), std::move(list), nullptr);
    }
    // 400 with `message` and the error.
    platform::Status Error(std::string message, const platform::Error& err);
    // 500 "Internal Server Error" with the error.
    platform::Status InternalServerError(const platform::Error& err);
};

// Reads the rest of the request body and builds the context; fails only when
// the body cannot be read.
platform::Result<HttpContext> Init(platform::http::ResponseWriter& res, platform::http::Request& req);

// The record stored under the validated-record key: "no dto in context" when
// there is none, "dto has wrong type" when it is not exactly a T.
template <class T>
platform::Result<T> GetDTO(const platform::ContextPtr& ctx) {
    const std::any* value = ctx ? ctx->Value(middleware::dtoKey) : nullptr;
    if (value == nullptr || !value->has_value()) return platform::Fail("no dto in context");
    if (const T* typed = std::any_cast<T>(value)) return *typed;
    return platform::Fail("dto has wrong type");
}

}  // namespace client

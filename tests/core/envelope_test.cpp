/*
 * Tests the JSON envelope that client::HttpContext and middleware::sendJSON write, and how
 * client::Init builds that context from a request. RecordingWriter records the status, the body
 * and the header as it stood when the status was written, so each test checks exactly what a
 * client would receive. Init takes whatever is left of the body and parses the query string.
 * GetDTO fetches a value stored under middleware::dtoKey in a platform::Context.
 */
#include <gtest/gtest.h>

#include "recording_writer.hpp"
#include "source/handler/client/context.hpp"
#include "source/middleware/ctx_key.hpp"
#include "source/middleware/sendJson.hpp"

using testenv::MakeRequest;
using testenv::RecordingWriter;

namespace {

struct Record {
    std::string name;
};

// For tests whose request always reads cleanly; a failed Init is recorded as a test failure.
client::HttpContext makeContext(RecordingWriter& w, platform::http::Request& req) {
    auto ctx = client::Init(w, req);
    EXPECT_TRUE(ctx.has_value());
    return std::move(*ctx);
}

}  // namespace

TEST(Envelope, JsonWithMessageOnlyWritesTwoKeysAndALineFeed) {
    RecordingWriter w;
    auto req = MakeRequest("GET", "/");
    auto ctx = makeContext(w, req);
    // Set before the answer so the test can show that Json replaces this value rather than adding
    // a second Content-Type; headerAtStatus must hold exactly one.
    w.header.Set("Content-Type", "text/plain");
    EXPECT_TRUE(ctx.Json(200, "hello", {}, nullptr));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "{\"status\":200,\"message\":\"hello\"}\n");
    EXPECT_EQ(w.headerAtStatus.Values("Content-Type").size(), 1u);
    EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "application/json");
}

TEST(Envelope, ShortcutsFillStatusMessageDataAndError) {
    struct Case {
        std::function<void(client::HttpContext&)> call;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {[](auto& c) { c.Success("Sign up successful", std::string("65a1b2c3d4e5f60718293a4b")); }, 200,
         R"({"status":200,"message":"Sign up successful","data":["65a1b2c3d4e5f60718293a4b"]})"},
        {[](auto& c) { c.Success("ok", platform::json::Object{{"token", "t.o.k"}}); }, 200,
         R"({"status":200,"message":"ok","data":[{"token":"t.o.k"}]})"},
        {[](auto& c) { c.Error("Authentication failed", platform::Error("a<b & c")); }, 400,
         R"({"status":400,"message":"Authentication failed","error":"a\u003cb \u0026 c"})"},
        {[](auto& c) { c.InternalServerError(platform::Error("no dto in context")); }, 500,
         R"({"status":500,"message":"Internal Server Error","error":"no dto in context"})"},
        {[](auto& c) { c.Json(200, "", {}, nullptr); }, 200, R"({"status":200})"},
    };
    for (const auto& c : cases) {
        RecordingWriter w;
        auto req = MakeRequest("POST", "/auth/sign-up");
        auto ctx = makeContext(w, req);
        c.call(ctx);
        EXPECT_EQ(w.status, c.status);
        // The case strings leave out the line feed that ends every body.
        EXPECT_EQ(w.body, c.body + "\n");
        EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "application/json");
    }
}

TEST(Envelope, SendJsonWritesTheShortErrorBody) {
    RecordingWriter w;
    middleware::sendJSON(w, "Unauthorized", 401);
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.body, "{\"status\":401,\"error\":\"Unauthorized\"}\n");
    EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "application/json");

    // An empty error text still writes the error key, with an empty string.
    RecordingWriter empty;
    middleware::sendJSON(empty, "", 400);
    EXPECT_EQ(empty.body, "{\"status\":400,\"error\":\"\"}\n");
}

TEST(Envelope, InitReadsTheRestOfTheBodyAndTheQuery) {
    RecordingWriter w;
    // The query holds a repeated key, a bad percent escape and a plus sign. Repeated values keep
    // their order, so a gives 1 and then 3. The plus decodes to a space, and the key whose value
    // cannot be decoded is dropped.
    auto req = MakeRequest("POST", "/x?a=1&b=2&a=3&bad=%zz&c=x+y", "{\"a\":1} tail");
    // Consume(7) marks the seven bytes of {"a":1} as already read, so Init must collect only "
    // tail" and then leave the body closed.
    req.GetBody().Consume(7);
    auto ctx = makeContext(w, req);
    EXPECT_EQ(ctx.Request.Method, "POST");
    EXPECT_EQ(ctx.Request.Url, "/x?a=1&b=2&a=3&bad=%zz&c=x+y");
    EXPECT_EQ(ctx.Request.Body, " tail");
    // Compared as pointers: the context refers to the request's own header, not a copy.
    EXPECT_EQ(ctx.Request.Header, &req.GetHeader());
    EXPECT_EQ(ctx.Request.Params["a"], (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(ctx.Request.Params["c"], (std::vector<std::string>{"x y"}));
    EXPECT_FALSE(ctx.Request.Params.contains("bad"));
    EXPECT_TRUE(req.GetBody().Closed());

    RecordingWriter w2;
    auto empty = MakeRequest("GET", "/");
    EXPECT_EQ(makeContext(w2, empty).Request.Body, "");
}

TEST(Envelope, InitFailsWhenTheBodyCannotBeRead) {
    RecordingWriter w;
    auto req = MakeRequest("POST", "/", "partial");
    // When reading fails, Init passes the read error through unchanged and leaves the body open.
    req.GetBody().SetReadError(platform::Error("unexpected EOF"));
    auto ctx = client::Init(w, req);
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().message, "unexpected EOF");
    EXPECT_FALSE(req.GetBody().Closed());
}

TEST(Envelope, GetDtoTellsMissingFromWrongType) {
    Record rec{"x"};
    auto base = platform::Context::Background();
    // GetDTO has two failures: nothing is stored under dtoKey (this includes a value under a plain
    // "dto" string key), or the value is of another type, here a Record held by value instead of a
    // Record*.
    auto withDto = platform::Context::WithValue(base, middleware::dtoKey, std::any(&rec));
    auto wrongType = platform::Context::WithValue(base, middleware::dtoKey, std::any(rec));
    auto plainKey = platform::Context::WithValue(base, std::string("dto"), std::any(&rec));

    auto found = client::GetDTO<Record*>(withDto);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, &rec);
    EXPECT_EQ(client::GetDTO<Record*>(base).error().message, "no dto in context");
    EXPECT_EQ(client::GetDTO<Record*>(wrongType).error().message, "dto has wrong type");
    EXPECT_EQ(client::GetDTO<Record*>(plainKey).error().message, "no dto in context");
}

/*
 * Tests ValidatorMiddleware<AuthDTO>: how it decodes the JSON body, the 400 answers for bad JSON
 * and failed validation, how it handles a body that could not be read whole, and how the decoded
 * record reaches the inner handler through the request context. Requests come from MakeRequest,
 * and a RecordingWriter captures whatever is written.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/context/context.hpp"
#include "recording_writer.hpp"
#include "source/auth/auth_validator.hpp"
#include "source/handler/client/context.hpp"
#include "source/middleware/validation_middleware.hpp"

using auth::AuthDTO;
using testenv::MakeRequest;
using testenv::RecordingWriter;

namespace {

struct Outcome {
    RecordingWriter w;
    int calls = 0;
};

// Wraps a handler that counts its calls and then runs the optional inner one, and sends one POST
// with the given body.
void serve(Outcome& out, std::string body, const platform::http::Handler& inner = nullptr) {
    auto handler = middleware::ValidatorMiddleware<AuthDTO>([&](platform::http::ResponseWriter& w, platform::http::Request& r) {
        ++out.calls;
        if (inner) inner(w, r);
    });
    auto req = MakeRequest("POST", "/auth/sign-up", std::move(body));
    handler(out.w, req);
}

// PrintTo makes gtest show each parameter by its body.
struct Refusal {
    std::string body;
    std::string error;  // the "error" member as written, JSON escapes included
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << testing::PrintToString(r.body); }
};

class MiddlewareRefuses : public testing::TestWithParam<Refusal> {};

// headerAtStatus proves Content-Type was set before the status went out.
TEST_P(MiddlewareRefuses, With400AndTheShortBodyAndNoHandler) {
    Outcome out;
    serve(out, GetParam().body);
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(out.w.status, 400);
    EXPECT_EQ(out.w.headerAtStatus.Get("Content-Type"), "application/json");
    EXPECT_EQ(out.w.body, "{\"status\":400,\"error\":\"" + GetParam().error + "\"}\n");
}

// The doubled backslash leaves a literal \n in the expected JSON, the escape for the newline
// between the lines for each failed field.
const std::string kThreeRequired =
    "Validation error: Key: 'AuthDTO.Username' Error:Field validation for 'Username' failed on the 'required' tag\\n"
    "Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'required' tag\\n"
    "Key: 'AuthDTO.Password' Error:Field validation for 'Password' failed on the 'required' tag";

INSTANTIATE_TEST_SUITE_P(
    Bodies, MiddlewareRefuses,
    testing::Values(
        Refusal{"", "Invalid JSON: EOF"},
        Refusal{"{\"username\":\"carlos\"", "Invalid JSON: unexpected EOF"},
        Refusal{"<x>", "Invalid JSON: invalid character '\\u003c' looking for beginning of value"},
        Refusal{"{\"username\":5,\"email\":\"\",\"password\":\"\"}",
                "Invalid JSON: cannot unmarshal number into field AuthDTO.username of type string"},
        Refusal{"null", kThreeRequired}, Refusal{"{}", kThreeRequired},
        Refusal{"{\"username\":\"\",\"email\":\"carlos@\",\"password\":\"Passw0rd!\"}",
                "Validation error: Key: 'AuthDTO.Username' Error:Field validation for 'Username' failed on the 'required' tag\\n"
                "Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'email' tag"},
        Refusal{"{\"username\":\"carlos\",\"email\":\"carlos@example.com\",\"password\":\"Password!\"}",
                "Custom validation error: la contraseña debe contener al menos un número"},
        Refusal{"{\"username\":\"ca\",\"email\":\"carlos@example.com\",\"password\":\"Passw0rd!\"}",
                "Custom validation error: el nombre de usuario debe tener entre 5 y 50 caracteres"}));

// A body that could not be received whole: what arrived is decoded, and only a
// value cut short by the failure reports the failure itself.
TEST(Middleware, BodyReadFailureIsReportedWhenTheValueIsCutShort) {
    struct Case {
        std::string body;
        int calls;
        std::string answer;
    };
    // A string cut by the read error and an empty body both report the read error; a complete
    // object still reaches the handler; a syntax error seen before the cut is reported instead.
    const Case cases[] = {
        {"{\"username\":\"carl", 0, "{\"status\":400,\"error\":\"Invalid JSON: connection reset\"}\n"},
        {"", 0, "{\"status\":400,\"error\":\"Invalid JSON: connection reset\"}\n"},
        {"{\"username\":\"carlos\",\"email\":\"carlos@example.com\",\"password\":\"Passw0rd!\"}", 1, ""},
        {"{\"username\":x", 0, "{\"status\":400,\"error\":\"Invalid JSON: invalid character 'x' looking for beginning of value\"}\n"},
    };
    for (const Case& c : cases) {
        Outcome out;
        auto handler = middleware::ValidatorMiddleware<AuthDTO>(
            [&](platform::http::ResponseWriter&, platform::http::Request&) { ++out.calls; });
        auto req = MakeRequest("POST", "/auth/sign-in", c.body);
        // Every case body is sent with the same read error set on it.
        req.GetBody().SetReadError(platform::Error("connection reset"));
        handler(out.w, req);
        EXPECT_EQ(out.calls, c.calls) << c.body;
        EXPECT_EQ(out.w.body, c.answer) << c.body;
    }
}

// A context key of its own type; the defaulted == lets a lookup match it.
struct Marker {
    bool operator==(const Marker&) const = default;
};

TEST(Middleware, HandsTheDecodedRecordToTheHandlerUnderTheKey) {
    Outcome out;
    AuthDTO* seen = nullptr;
    std::string username, email, password, rest;
    bool plainKeyFound = true, parentValueKept = false;
    std::string wrongTypeError;

    auto handler = middleware::ValidatorMiddleware<AuthDTO>([&](platform::http::ResponseWriter& w, platform::http::Request& r) {
        ++out.calls;
        // An empty header shows the middleware set nothing on the writer before calling the
        // handler.
        EXPECT_EQ(w.GetHeader().Fields().size(), 0u);  // nothing written before the handler
        auto dto = client::GetDTO<AuthDTO*>(r.Ctx());
        ASSERT_TRUE(dto) << dto.error().message;
        seen = *dto;
        username = seen->Username;
        email = seen->Email;
        password = seen->Password;
        plainKeyFound = r.Ctx()->Value(std::string("dto")) != nullptr;
        parentValueKept = r.Ctx()->Value(Marker{}) != nullptr;
        // Asking for the record by value instead of by pointer fails with a type error.
        auto wrong = client::GetDTO<AuthDTO>(r.Ctx());
        wrongTypeError = wrong ? "" : wrong.error().message;
        rest = std::string(r.GetBody().Unread());
    });

    // Field names match regardless of case, the unknown "extra" member is ignored, and decoding
    // stops after the first value, leaving " trailing" unread.
    auto req = MakeRequest("POST", "/auth/sign-in",
                           "{\"Username\":\"carlos\",\"EMAIL\":\"carlos@example.com\",\"password\":\"Passw0rd!\","
                           "\"extra\":[1,2]} trailing");
    // The Marker value in the parent context shows the middleware's context keeps the parent's
    // values.
    req = req.WithContext(platform::Context::WithValue(req.Ctx(), Marker{}, 1));
    handler(out.w, req);

    EXPECT_EQ(out.calls, 1);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(username, "carlos");
    EXPECT_EQ(email, "carlos@example.com");
    EXPECT_EQ(password, "Passw0rd!");
    EXPECT_FALSE(plainKeyFound);
    EXPECT_TRUE(parentValueKept);
    EXPECT_EQ(wrongTypeError, "dto has wrong type");
    EXPECT_EQ(rest, " trailing");
    EXPECT_EQ(out.w.status, 0);  // the middleware wrote nothing itself
    // The handler received a derived context; the caller's request still has none of the record.
    EXPECT_EQ(client::GetDTO<AuthDTO*>(req.Ctx()).error().message, "no dto in context");
}

TEST(Middleware, EachRequestGetsAFreshRecord) {
    std::vector<std::string> names;
    auto handler = middleware::ValidatorMiddleware<AuthDTO>([&](platform::http::ResponseWriter&, platform::http::Request& r) {
        names.push_back((*client::GetDTO<AuthDTO*>(r.Ctx()))->Email);
    });
    const char* bodies[] = {"{\"username\":\"carlos\",\"email\":\"a@example.com\",\"password\":\"Passw0rd!\"}",
                            "{\"username\":\"carlos\",\"password\":\"Passw0rd!\"}"};
    // The second body has no email, so the required check stops it before the handler runs.
    for (const char* body : bodies) {
        RecordingWriter w;
        auto req = MakeRequest("POST", "/", body);
        handler(w, req);
    }
    // The second body has no address, so it never reaches the handler with the first one's.
    EXPECT_EQ(names, (std::vector<std::string>{"a@example.com"}));
}

}  // namespace

// What the two endpoint handlers answer before the service is reached: a body
// that cannot be read, and a request context without usable credentials.
#include "source/auth/auth_controller.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "recording_writer.hpp"
#include "source/auth/auth_validator.hpp"
#include "source/middleware/ctx_key.hpp"

namespace {

using platform::http::Request;
using platform::http::ResponseWriter;
using Handler = void (*)(ResponseWriter&, Request&);

// Same text as dtoKey but a different type, to show that the lookup goes by key type as well as
// text.
struct PlainKey {
    std::string text;
    bool operator==(const PlainKey&) const = default;
};

// What the test puts in the request context before calling the handler.
enum class Stored { Nothing, WrongType, UnderPlainKey };

// One handler, one context setup, and the status, message and error the envelope must carry.
struct Case {
    const char* name;
    Handler handler;
    Stored stored;
    int status;
    const char* message;
    const char* error;
};

// Names each case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MissingCredentials : public ::testing::TestWithParam<Case> {};

TEST_P(MissingCredentials, AnswersWithTheHandlersOwnStatusAndNoData) {
    const Case& c = GetParam();
    // Credentials that would pass validation, so only where they are stored decides the answer.
    auth::AuthDTO dto{"usuario", "a@b.co", "Secreto1!"};
    Request req = testenv::MakeRequest("POST", "/auth/x", R"({"username":"usuario"})");
    switch (c.stored) {
        case Stored::Nothing:
            break;
        case Stored::WrongType:
            // Stored by value rather than as AuthDTO*, so the exact-type cast in GetDTO fails.
            req = req.WithContext(platform::Context::WithValue(req.Ctx(), middleware::dtoKey, dto));
            break;
        case Stored::UnderPlainKey:
            // The right pointer under the wrong key type, which the lookup treats as nothing
            // stored.
            req = req.WithContext(platform::Context::WithValue(req.Ctx(), PlainKey{"dto"}, &dto));
            break;
    }
    testenv::RecordingWriter res;
    c.handler(res, req);

    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headerAtStatus.Get("Content-Type"), "application/json");
    ASSERT_FALSE(res.body.empty());
    EXPECT_EQ(res.body.back(), '\n');
    auto body = nlohmann::json::parse(res.body);
    // Comparing the whole object also proves that there is no "data" key.
    EXPECT_EQ(body, (nlohmann::json{{"status", c.status}, {"message", c.message}, {"error", c.error}}));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, MissingCredentials,
    ::testing::Values(
        Case{"SignInNothing", auth::SignIn, Stored::Nothing, 400, "Invalid validated data", "no dto in context"},
        Case{"SignInWrongType", auth::SignIn, Stored::WrongType, 400, "Invalid validated data", "dto has wrong type"},
        Case{"SignInPlainKey", auth::SignIn, Stored::UnderPlainKey, 400, "Invalid validated data", "no dto in context"},
        Case{"SignUpNothing", auth::SignUp, Stored::Nothing, 500, "Internal Server Error", "no dto in context"},
        Case{"SignUpWrongType", auth::SignUp, Stored::WrongType, 500, "Internal Server Error", "dto has wrong type"},
        Case{"SignUpPlainKey", auth::SignUp, Stored::UnderPlainKey, 500, "Internal Server Error", "no dto in context"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthHandlers, UnreadableBodyAnswers500WithTheReadErrorAndNeverReachesTheCredentials) {
    for (Handler handler : {auth::SignIn, auth::SignUp}) {
        auth::AuthDTO dto{"usuario", "a@b.co", "Secreto1!"};
        Request req = testenv::MakeRequest("POST", "/auth/x", "{}");
        // Init reads the body before anything else, so this read error wins even though a valid
        // record is stored.
        req.GetBody().SetReadError(platform::Error("unexpected EOF"));
        req = req.WithContext(platform::Context::WithValue(req.Ctx(), middleware::dtoKey, &dto));
        testenv::RecordingWriter res;
        handler(res, req);
        // Both handlers answer 500 here, SignIn included, because the bare context built after a
        // failed Init does not depend on the endpoint.
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(nlohmann::json::parse(res.body),
                  (nlohmann::json{{"status", 500}, {"message", "Internal Server Error"}, {"error", "unexpected EOF"}}));
    }
}

}  // namespace

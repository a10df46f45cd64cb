// The token guard in front of a handler.
#include <string>

#include <gtest/gtest.h>

#include "recording_writer.hpp"
#include "source/middleware/jwt_middleware.hpp"
#include "test_env.hpp"
#include "test_keys.hpp"

namespace {

class Guard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!rsa) rsa = testkeys::Rsa(2048).release();
    }
    void SetUp() override {
        dir_.emplace(testenv::MakeTempDir("jwt-guard"));
        testkeys::WriteFile("public_key.pem", testkeys::PublicPem(rsa));
        guarded_ = middleware::JWTMiddleware([this](platform::http::ResponseWriter& res, platform::http::Request& req) {
            ++calls_;
            seenMessage_ = &req.Msg();
            seenContext_ = req.Ctx().get();
            res.WriteHeader(204);
        });
    }
    void TearDown() override { dir_.reset(); }

    static std::string validToken() {
        return testkeys::Token("RS256", R"({"alg":"RS256","typ":"JWT"})", R"({"username":"u"})", rsa);
    }

    static EVP_PKEY* rsa;
    std::optional<testkeys::ScopedWorkDir> dir_;
    platform::http::Handler guarded_;
    int calls_ = 0;
    const platform::http::Message* seenMessage_ = nullptr;
    const platform::Context* seenContext_ = nullptr;
};
EVP_PKEY* Guard::rsa = nullptr;

TEST_F(Guard, RefusedRequestsGetTheShortErrorBodyAndNeverReachTheHandler) {
    struct Case {
        const char* name;
        std::string header, value;
        bool removeKey;
    };
    const Case cases[] = {
        {"no header", "", "", false},
        {"correctly spelt header", "Authorization", "Bearer " + validToken(), false},
        {"bad token", "Autorization", "Bearer a.b.c", false},
        {"key file missing", "Autorization", "Bearer " + validToken(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeKey) std::filesystem::remove("public_key.pem");
        auto req = testenv::MakeRequest("POST", "/auth/sign-in", R"({"username":"x"})");
        if (!c.header.empty()) req.GetHeader().Add(c.header, c.value);
        testenv::RecordingWriter w;
        guarded_(w, req);
        EXPECT_EQ(calls_, 0);
        EXPECT_EQ(w.status, 401);
        EXPECT_EQ(w.body, "{\"status\":401,\"error\":\"Unauthorized\"}\n");
        EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "application/json");
        EXPECT_EQ(req.GetBody().Unread(), R"({"username":"x"})");  // refused before the body is read
    }
}

TEST_F(Guard, AcceptedRequestReachesTheHandlerUnchanged) {
    auto req = testenv::MakeRequest("POST", "/auth/sign-up", R"({"a":1})");
    req.GetHeader().Add("Autorization", "Bearer " + validToken());
    const auto* msg = &req.Msg();
    const auto* ctx = req.Ctx().get();
    testenv::RecordingWriter w;
    guarded_(w, req);
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(seenMessage_, msg);
    EXPECT_EQ(seenContext_, ctx);
    EXPECT_EQ(w.status, 204);
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.header.Has("Content-Type"));
    EXPECT_EQ(req.GetBody().Unread(), R"({"a":1})");
}

}  // namespace

/*
 * Tests the handler chain returned by config::RouterFunc as a whole. A parameterised table sends
 * one request per case through the chain into a recording writer and checks the status, the Vary
 * values, Access-Control-Allow-Origin, how often the test auth guard ran, and any Location. Two
 * tests call config::indexRoute alone for its JSON envelope, including the error envelope when the
 * body cannot be read. A last test serves the chain on a real socket and checks the exact answers
 * a client reads, several requests on one connection.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "config/router.hpp"
#include "http_client.hpp"
#include "recording_writer.hpp"
#include "test_server.hpp"
#include "test_auth_router.hpp"

namespace {

const char* kWelcome = "{\"status\":200,\"message\":\"Welcome to the REST API\"}\n";
const char* kPreflightVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

// One table row: vary lists the expected Vary values in order, allowOrigin says whether
// Access-Control-Allow-Origin must be present (and then equal "*"), and guardRuns is how many
// times the test auth guard must have run for this request.
struct ChainCase {
    const char* name;
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::vector<std::string> vary;
    bool allowOrigin;
    int guardRuns;
    const char* location;  // nullptr: none
};

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, Answers) {
    const auto& c = GetParam();
    auto chain = config::RouterFunc();
    // The guard counter is cleared before the chain runs, so GuardRuns counts this request only.
    testauth::Reset();
    auto req = testenv::MakeRequest(c.method, c.target);
    for (const auto& [n, v] : c.headers) req.GetHeader().Add(n, v);
    testenv::RecordingWriter w;
    chain(w, req);
    // A writer status still 0 means no status was set, which the test counts as 200.
    EXPECT_EQ(w.status == 0 ? 200 : w.status, c.status);
    std::vector<std::string> vary;
    for (auto v : w.header.Values("Vary")) vary.emplace_back(v);
    EXPECT_EQ(vary, c.vary);
    EXPECT_EQ(w.header.Has("Access-Control-Allow-Origin"), c.allowOrigin);
    if (c.allowOrigin) {
        EXPECT_EQ(w.header.Get("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(testauth::GuardRuns(), c.guardRuns);
    // Get on an absent header is compared with "", so a nullptr location means no Location may be
    // sent.
    EXPECT_EQ(std::string(w.header.Get("Location")), c.location ? c.location : "");
    // 405 and 204 answers must carry no body.
    if (c.status == 405 || c.status == 204) {
        EXPECT_EQ(w.body, "");
    }
}

using H = std::vector<std::pair<std::string, std::string>>;
const std::vector<std::string> kVaryOrigin{"Origin"};
const std::vector<std::string> kVaryPreflight{kPreflightVary};
const char* kOrigin = "https://app.example";

// Points the rows bear out: a preflight asking for the "autorization" header still gets 204 but no
// Allow-Origin; POST / is 405 with Allow-Origin while HEAD and DELETE / are 405 without it;
// "/authx" is 404 rather than a match under "/auth"; trailing-slash sign-in runs the guard once,
// giving 401 without a token and a 301 that keeps the query with one; path cleaning ("..", "//")
// redirects before the guard runs.
INSTANTIATE_TEST_SUITE_P(
    Table, ChainTest,
    ::testing::Values(
        ChainCase{"preflight sign-up, allowed", "OPTIONS", "/auth/sign-up",
                  H{{"Origin", kOrigin}, {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Headers", "content-type"}},
                  204, kVaryPreflight, true, 0, nullptr},
        ChainCase{"preflight naming the guard header", "OPTIONS", "/auth/sign-in",
                  H{{"Origin", kOrigin}, {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Headers", "autorization"}},
                  204, kVaryPreflight, false, 0, nullptr},
        ChainCase{"preflight to an unknown path", "OPTIONS", "/nowhere",
                  H{{"Origin", kOrigin}, {"Access-Control-Request-Method", "GET"}}, 204, kVaryPreflight, true, 0,
                  nullptr},
        ChainCase{"OPTIONS without request method", "OPTIONS", "/", H{{"Origin", kOrigin}}, 405, kVaryOrigin, true,
                  0, nullptr},
        ChainCase{"OPTIONS without origin", "OPTIONS", "/", H{}, 405, kVaryOrigin, false, 0, nullptr},
        ChainCase{"GET index with origin", "GET", "/", H{{"Origin", kOrigin}}, 200, kVaryOrigin, true, 0, nullptr},
        ChainCase{"GET index without origin", "GET", "/", H{}, 200, kVaryOrigin, false, 0, nullptr},
        ChainCase{"HEAD index", "HEAD", "/", H{{"Origin", kOrigin}}, 405, kVaryOrigin, false, 0, nullptr},
        ChainCase{"DELETE index", "DELETE", "/", H{{"Origin", kOrigin}}, 405, kVaryOrigin, false, 0, nullptr},
        ChainCase{"POST index", "POST", "/", H{{"Origin", kOrigin}}, 405, kVaryOrigin, true, 0, nullptr},
        ChainCase{"GET sign-in with a token", "GET", "/auth/sign-in", H{{"Autorization", testauth::kGoodToken}}, 405,
                  kVaryOrigin, false, 0, nullptr},
        ChainCase{"unknown path in the group", "POST", "/auth/nope", H{}, 404, kVaryOrigin, false, 0, nullptr},
        ChainCase{"letter after the prefix", "POST", "/authx", H{}, 404, kVaryOrigin, false, 0, nullptr},
        ChainCase{"sign-in with a final slash, no token", "POST", "/auth/sign-in/", H{}, 401, kVaryOrigin, false, 1,
                  nullptr},
        ChainCase{"sign-in with a final slash and a token", "POST", "/auth/sign-in/?a=b",
                  H{{"Autorization", testauth::kGoodToken}}, 301, kVaryOrigin, false, 1, "/auth/sign-in?a=b"},
        ChainCase{"sign-up with a token", "POST", "/auth/sign-up",
                  H{{"Autorization", testauth::kGoodToken}, {"Origin", kOrigin}}, 200, kVaryOrigin, true, 1, nullptr},
        ChainCase{"dot-dot back to the root", "GET", "/auth/../?q=1", H{}, 301, kVaryOrigin, false, 0, "/?q=1"},
        ChainCase{"doubled slash", "POST", "/auth//sign-up", H{}, 301, kVaryOrigin, false, 0, "/auth/sign-up"}),
    [](const auto& info) {
        // Names are the case index, "_", then the case name with each non-alphanumeric byte turned
        // into '_', e.g. case 0 becomes "0_preflight_sign_up__allowed".
        std::string n = std::to_string(info.index) + "_";
        for (const char* p = info.param.name; *p; ++p) n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

// The query and the request body do not change the answer; headerAtStatus holds the headers as
// they were when the status was written.
TEST(IndexRoute, WelcomeEnvelope) {
    auto req = testenv::MakeRequest("GET", "/?x=1", "ignored body");
    testenv::RecordingWriter w;
    config::indexRoute(w, req);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, kWelcome);
}

// When reading the body fails, the error text is copied into the 500 envelope's "error" field.
TEST(IndexRoute, UnreadableBodyGives500Envelope) {
    auto req = testenv::MakeRequest("GET", "/");
    req.GetBody().SetReadError(platform::Error("unexpected EOF"));
    testenv::RecordingWriter w;
    config::indexRoute(w, req);
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, "{\"status\":500,\"message\":\"Internal Server Error\",\"error\":\"unexpected EOF\"}\n");
}

// The whole chain over a real socket: the exact bytes a client receives.
TEST(ChainOverSocket, ExactAnswers) {
    testenv::http::TestServer server(config::RouterFunc());
    auto conn = testenv::http::Connection::Open("127.0.0.1", server.Port(), testenv::http::kDefaultTimeout,
                                                testenv::http::Check::Strict);
    // All following requests share this one connection, so each answer must be framed well enough
    // for the next ReadResponse to start at the next answer.
    ASSERT_TRUE(conn) << conn.error().message;
    auto& c = *conn;

    ASSERT_TRUE(c.SendRaw("GET / HTTP/1.1\r\nHost: x\r\nOrigin: https://app.example\r\n\r\n"));
    auto index = c.ReadResponse();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(index->body, kWelcome);
    EXPECT_EQ(index->Header("Content-Type"), "application/json");
    // Content-Length must equal the byte length of the welcome envelope.
    EXPECT_EQ(index->Header("Content-Length"), std::to_string(std::string(kWelcome).size()));
    EXPECT_EQ(index->Header("Vary"), "Origin");
    EXPECT_EQ(index->Header("Access-Control-Allow-Origin"), "*");

    ASSERT_TRUE(c.SendRaw("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto missing = c.ReadResponse();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing->body, "404 page not found\n");
    EXPECT_EQ(missing->Header("X-Content-Type-Options"), "nosniff");

    ASSERT_TRUE(c.SendRaw("DELETE / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto wrong = c.ReadResponse();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->statusLine, "HTTP/1.1 405 Method Not Allowed");
    // A 405 from the chain is sent with Content-Length 0 and no Content-Type.
    EXPECT_EQ(wrong->Header("Content-Length"), "0");
    EXPECT_FALSE(wrong->Header("Content-Type"));

    ASSERT_TRUE(c.SendRaw("OPTIONS /auth/sign-up HTTP/1.1\r\nHost: x\r\nOrigin: o\r\n"
                       "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n"));
    auto preflight = c.ReadResponse();
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(preflight->Header("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(preflight->Header("Access-Control-Allow-Headers"), "content-type");
    EXPECT_EQ(preflight->Header("Vary"), kPreflightVary);
    // The 204 preflight is sent with no Content-Length.
    EXPECT_FALSE(preflight->Header("Content-Length"));

    // "%2F" is decoded before cleaning, so the path "/a/../" cleans to "/" and the answer is a
    // bodiless redirect there.
    ASSERT_TRUE(c.SendRaw("GET /a%2F..%2F HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto decoded = c.ReadResponse();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->status, 301);  // cleaning works on the decoded path
    EXPECT_EQ(decoded->Header("Location"), "/");
    EXPECT_EQ(decoded->body, "");

    ASSERT_TRUE(c.SendRaw("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto star = c.ReadResponse();
    ASSERT_TRUE(star);
    EXPECT_EQ(star->status, 200);
    EXPECT_FALSE(star->Header("Vary"));  // answered before the cross-origin layer
    EXPECT_EQ(star->body, "");
}

}  // namespace

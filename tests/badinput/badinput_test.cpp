// Hostile and malformed requests over real sockets: each one gets a clear 4xx
// answer (or, where the input is acceptable, a correct one), and the service
// keeps serving afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_kit.hpp"
#include "raw_store.hpp"

namespace {

using namespace e2ekit;

// The peer closes the connection within a couple of seconds.
bool closesSoon(th::Connection& c) {
    for (int i = 0; i < 200; ++i) {
        if (c.PeerClosed()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class BadInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svc_ = new Service();
        store_ = new authtest::RawStore(testenv::ServiceMongoUri(), svc_->process->DbName());
    }
    static void TearDownTestSuite() {
        delete store_;
        delete svc_;
        store_ = nullptr;
        svc_ = nullptr;
    }
    void TearDown() override {
        // After every kind of abuse the service still answers.
        EXPECT_TRUE(IndexAnswers());
        EXPECT_TRUE(svc_->process->Running()) << svc_->process->Describe();
    }
    static th::Response post(const std::string& path, const std::string& body) {
        auto res = th::Post(path, body, svc_->Auth());
        if (!res) throw std::runtime_error("request failed: " + res.error().message);
        return *res;
    }

    static Service* svc_;
    static authtest::RawStore* store_;
};
Service* BadInput::svc_ = nullptr;
authtest::RawStore* BadInput::store_ = nullptr;

TEST_F(BadInput, OversizedBodiesAre413WithoutBeingReadWhole) {
    const std::string tooLarge = "{\"status\":413,\"error\":\"Request Entity Too Large\"}\n";
    const std::string chunk(64 * 1024, 'a');
    struct Case {
        const char* name;
        std::string head;
        bool chunked;
    };
    const Case cases[] = {
        {"declared 10 MB", "POST /auth/sign-up HTTP/1.1\r\nHost: x\r\nAutorization: Bearer " + svc_->token +
                               "\r\nContent-Length: 10000000\r\n\r\n", false},
        {"chunked 10 MB", "POST /auth/sign-up HTTP/1.1\r\nHost: x\r\nAutorization: Bearer " + svc_->token +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"declared 10 MB to the index", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = th::Connection::Open();
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(conn->SendRaw(c.head));
        // The body is sent while the answer is read; the server may stop
        // reading at any point, so send errors are expected.
        std::thread sender([&] {
            for (int i = 0; i < 153; ++i) {
                std::string piece = c.chunked ? "10000\r\n" + chunk + "\r\n" : chunk;
                if (!conn->SendRaw(piece)) return;
            }
            if (c.chunked) (void)conn->SendRaw("0\r\n\r\n");
        });
        auto res = conn->ReadResponse("POST");
        sender.join();
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 413);
        EXPECT_EQ(res->body, tooLarge);
        EXPECT_EQ(res->Header("Content-Type"), "application/json");
    }
}

TEST_F(BadInput, DeepNestingIsRefusedAsInvalidInput) {
    const std::string deep(100000, '[');
    const std::string deepObject = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s;
    }();
    const std::string cases[] = {
        deep,
        deep + std::string(100000, ']'),
        "{\"username\":" + deep,
        "{\"username\":" + deep + std::string(100000, ']') + "}",
        deepObject,
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body.substr(0, 16));
        for (const char* path : {"/auth/sign-up", "/auth/sign-in"}) {
            auto res = post(path, body);
            EXPECT_EQ(res.status, 400) << res.body;
            auto doc = json::parse(res.body);
            EXPECT_EQ(doc["status"], 400);
            EXPECT_FALSE(doc["error"].get<std::string>().empty());
        }
    }
}

// Invalid UTF-8 is read as U+FFFD, byte for byte: what is stored and answered
// is always valid UTF-8, and the same bytes sign in again.
TEST_F(BadInput, InvalidUtf8InEveryFieldNeverReachesStoreOrAnswerRaw) {
    const std::string bad = "\xff\xfe\xc3";  // two stray bytes and a cut-off sequence
    const std::string replaced = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    struct Case {
        const char* field;
        std::string username, email, password;
    };
    const Case cases[] = {
        {"username", "utf" + bad + "user", "utf8u@example.com", "Secreto1!"},
        {"email", "utf8email", "utf" + bad + "@example.com", "Secreto1!"},
        {"password", "utf8pass", "utf8p@example.com", "Secreto1!" + bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Built by hand: a JSON library would refuse to write these bytes.
        std::string body = "{\"username\":\"" + c.username + "\",\"email\":\"" + c.email + "\",\"password\":\"" +
                           c.password + "\"}";
        auto up = post("/auth/sign-up", body);
        auto doc = json::parse(up.body);  // throws on invalid UTF-8 in the answer
        ASSERT_TRUE(up.status == 200 || up.status == 400) << up.body;
        std::printf("[badinput] invalid UTF-8 in %s: sign-up answered %d %s", c.field, up.status, up.body.c_str());
        if (up.status != 200) continue;
        auto stored = store_->UsersWithEmail(c.email);
        if (stored.empty()) {
            // The e-mail address itself was rewritten.
            std::string email = c.email;
            email.replace(email.find(bad), bad.size(), replaced);
            stored = store_->UsersWithEmail(email);
        }
        ASSERT_EQ(stored.size(), 1u);
        std::string username = c.username;
        if (auto at = username.find(bad); at != std::string::npos) username.replace(at, bad.size(), replaced);
        EXPECT_EQ(stored[0]["username"], username);
        auto in = post("/auth/sign-in", body);
        EXPECT_EQ(in.status, 200) << in.body;
    }
}

TEST_F(BadInput, NulBytesAreRefusedRawAndKeptWholeWhenEscaped) {
    using namespace std::string_literals;
    // A raw NUL inside a JSON string is a control character: invalid JSON.
    auto raw = post("/auth/sign-up", "{\"username\":\"nul\0byte\",\"email\":\"n@example.com\",\"password\":\"Secreto1!\"}"s);
    EXPECT_EQ(raw.status, 400) << raw.body;

    // Escaped, a NUL is part of the text; a password is never cut at it, so its
    // prefix alone does not sign in.
    auto up = post("/auth/sign-up", R"({"username":"nulpass","email":"nulpass@example.com","password":"Secreto1!\u0000tail"})");
    std::printf("[badinput] escaped NUL in a password: sign-up answered %d %s", up.status, up.body.c_str());
    if (up.status == 200) {
        auto whole = post("/auth/sign-in", R"({"username":"nulpass","email":"nulpass@example.com","password":"Secreto1!\u0000tail"})");
        EXPECT_EQ(whole.status, 200) << whole.body;
        auto prefix = post("/auth/sign-in", R"({"username":"nulpass","email":"nulpass@example.com","password":"Secreto1!"})");
        EXPECT_EQ(prefix.status, 400) << prefix.body;
    } else {
        EXPECT_EQ(up.status, 400) << up.body;
    }
    auto name = post("/auth/sign-up", R"({"username":"nul\u0000name","email":"nulname@example.com","password":"Secreto1!"})");
    std::printf("[badinput] escaped NUL in a user name: sign-up answered %d %s", name.status, name.body.c_str());
    if (name.status == 200) {
        auto stored = store_->UsersWithEmail("nulname@example.com");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["username"], std::string("nul\0name", 8));
    } else {
        EXPECT_EQ(name.status, 400) << name.body;
    }
}

TEST_F(BadInput, HeaderSectionsUpTo64KiBAreServedLargerOnesAre431) {
    auto with = [](int count, std::size_t valueSize) {
        th::Headers h;
        for (int i = 0; i < count; ++i) h.emplace_back("X-Pad-" + std::to_string(i), std::string(valueSize, 'v'));
        return h;
    };
    struct Case {
        const char* name;
        th::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"64 KiB in 16 fields", with(16, 4000), 200},
        {"one field just under 64 KiB", with(1, 64 * 1024 - 100), 200},
        {"one field over 64 KiB", with(1, 70 * 1024), 431},
        {"over 1 MiB in all", with(20, 60 * 1024), 431},
        {"10,000 fields", with(10000, 1), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = th::Get("/", c.headers);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, c.status);
    }
}

// Framing the server cannot be sure of is refused and the connection closed,
// so that nothing smuggled after it is ever served. A transfer coding it does
// not know is 501 Not Implemented, as HTTP/1.1 asks.
TEST_F(BadInput, AmbiguousFramingIsRefusedAndNothingAfterItIsServed) {
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string raw;
        int status;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\nabcd", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4, 40\r\n\r\nabcd", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +4\r\n\r\nabcd", 400},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto conn = th::Connection::Open();
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->SendRaw(c.raw + smuggled));
        auto res = conn->ReadResponse("POST");
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, c.status);
        EXPECT_TRUE(closesSoon(*conn)) << "a second answer may follow";
    }
}

}  // namespace

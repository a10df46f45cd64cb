// The whole road of sign-up and sign-in over real HTTP: the built service, the
// local database server, keys on disk and tokens made with the operator's key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "key/token.hpp"
#include "platform/http/request.hpp"
#include "raw_store.hpp"
#include "service_process.hpp"
#include "test_env.hpp"
#include "token_support.hpp"

namespace {

using nlohmann::json;
namespace th = testenv::http;

// One service process, one raw store, one key directory and one operator token are shared by the
// whole suite. The tests therefore share one database and use e-mail addresses no other test uses.
class AuthEndToEnd : public ::testing::Test {
protected:
    // A failed assertion here returns early and leaves the remaining pointers null, which SetUp
    // then turns into skipped tests.
    static void SetUpTestSuite() {
        keyDir_ = new std::string(authtest::MakeKeyDir());
        testenv::ServiceOptions options;
        options.privateKeyPem = authtest::ReadFile(*keyDir_ + "/private_key.pem");
        options.publicKeyPem = authtest::ReadFile(*keyDir_ + "/public_key.pem");
        service_ = new testenv::ServiceProcess(std::move(options));
        ASSERT_TRUE(service_->WaitReady()) << service_->Describe();
        // The raw store reads the very database the service was started with.
        store_ = new authtest::RawStore(testenv::ServiceMongoUri(), service_->DbName());
        // The operator's token, made with the same key pair as the service's.
        authtest::ScopedCwd inKeys(*keyDir_);
        auto token = key::GenerateJWT("operador");
        ASSERT_TRUE(token) << token.error().message;
        operatorToken_ = new std::string(*token);
    }
    static void TearDownTestSuite() {
        delete store_;
        delete service_;
        delete operatorToken_;
        if (keyDir_) testenv::RemoveTree(*keyDir_);
        delete keyDir_;
        store_ = nullptr;
        service_ = nullptr;
        operatorToken_ = nullptr;
        keyDir_ = nullptr;
    }
    // Skips rather than dereferencing the null service or token pointer.
    void SetUp() override {
        if (service_ == nullptr || operatorToken_ == nullptr) GTEST_SKIP() << "the service did not start";
    }

    // Adds the operator token unless withToken is false. A transport failure throws with the
    // service's description attached. Any HTTP status, including errors, is returned for the
    // caller to check.
    static th::Response post(const std::string& path, const std::string& body, bool withToken = true) {
        th::Headers headers = {{"Content-Type", "application/json"}};
        if (withToken) headers.emplace_back("Autorization", "Bearer " + *operatorToken_);
        auto res = th::Post(path, body, headers);
        if (!res) throw std::runtime_error("request failed: " + res.error().message + "\n" + service_->Describe());
        return *res;
    }
    static std::string creds(const std::string& username, const std::string& email, const std::string& password) {
        return json{{"username", username}, {"email", email}, {"password", password}}.dump();
    }

    static std::string* keyDir_;
    static std::string* operatorToken_;
    static testenv::ServiceProcess* service_;
    static authtest::RawStore* store_;
};

std::string* AuthEndToEnd::keyDir_ = nullptr;
std::string* AuthEndToEnd::operatorToken_ = nullptr;
testenv::ServiceProcess* AuthEndToEnd::service_ = nullptr;
authtest::RawStore* AuthEndToEnd::store_ = nullptr;

TEST_F(AuthEndToEnd, SignUpStoresTheUserAndSignInGivesATokenNamingItsIdentifier) {
    auto up = post("/auth/sign-up", creds("camino", "camino@example.com", "Secreto1!"));
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.Header("Content-Type"), "application/json");
    // The sign-up answer is compared byte for byte: this prefix, exactly 24 identifier characters,
    // then the closing text and a newline.
    const std::string prefix = R"({"status":200,"message":"Sign up successful","data":[")";
    const std::string suffix = "\"]}\n";
    ASSERT_EQ(up.body.size(), prefix.size() + 24 + suffix.size()) << up.body;
    EXPECT_EQ(up.body.substr(0, prefix.size()), prefix);
    EXPECT_EQ(up.body.substr(prefix.size() + 24), suffix);
    const std::string id = up.body.substr(prefix.size(), 24);
    EXPECT_TRUE(authtest::IsHexId(id)) << id;

    auto docs = store_->UsersWithEmail("camino@example.com");
    ASSERT_EQ(docs.size(), 1u);
    const json& doc = docs[0];
    std::set<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.insert(it.key());
    // The stored document has exactly these four fields and nothing else.
    EXPECT_EQ(keys, (std::set<std::string>{"_id", "username", "email", "password"}));
    EXPECT_EQ(doc["_id"]["$oid"], id);
    EXPECT_EQ(doc["username"], "camino");
    const std::string hash = doc["password"].get<std::string>();
    EXPECT_TRUE(authtest::IsBcrypt2a10(hash)) << hash;

    auto before = std::chrono::system_clock::now();
    auto in = post("/auth/sign-in", creds("camino", "camino@example.com", "Secreto1!"));
    ASSERT_EQ(in.status, 200) << in.body;
    auto body = json::parse(in.body);
    // The sign-in answer has exactly status, message and data, and data holds one object whose
    // only key is the token.
    ASSERT_EQ(body.size(), 3u) << in.body;
    EXPECT_EQ(body["status"], 200);
    EXPECT_EQ(body["message"], "Sign in successful");
    ASSERT_TRUE(body["data"].is_array() && body["data"].size() == 1 && body["data"][0].size() == 1) << in.body;
    const std::string token = body["data"][0]["token"].get<std::string>();

    // ValidToken reads the public key from the working directory, so this moves into the key
    // directory for the rest of the test.
    authtest::ScopedCwd inKeys(*keyDir_);
    platform::http::Request req;
    req.GetHeader().Add("Autorization", "Bearer " + token);
    auto valid = key::ValidToken(req);
    EXPECT_TRUE(valid) << valid.error().message;
    auto claims = authtest::PayloadOf(token);
    EXPECT_EQ(claims["username"], id);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(claims["exp"].get<long long>(), now + 119);
    EXPECT_LE(claims["exp"].get<long long>(), now + 121);

    // The token from sign-in opens the group too.
    th::Headers headers = {{"Autorization", "Bearer " + token}};
    // A token issued by sign-in passes the guard as well as the operator's does.
    auto again = th::Post("/auth/sign-in", creds("camino", "camino@example.com", "Secreto1!"), headers);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
}

TEST_F(AuthEndToEnd, RefusalsAnswerWithTheirTextsAndStoreNothing) {
    ASSERT_EQ(post("/auth/sign-up", creds("rechazo", "rechazo@example.com", "Secreto1!")).status, 200);
    // "Aa1!" plus 69 'x' is 73 bytes, one over the limit.
    const std::string p73 = "Aa1!" + std::string(69, 'x');
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        int status;
        json answer;
        // Rows for sign-ups the service refuses name the e-mail whose absence is checked
        // afterwards.
        const char* emailNotStored;  // nullptr: nothing to check in the store
    };
    auto failed = [](const char* error) {
        return json{{"status", 400}, {"message", "Authentication failed"}, {"error", error}};
    };
    const Case cases[] = {
        {"wrong password", "/auth/sign-in", creds("rechazo", "rechazo@example.com", "Secreto2!"), 400,
         failed("invalid password"), nullptr},
        {"unknown user", "/auth/sign-in", creds("nadie", "nadie@example.com", "Secreto1!"), 400,
         failed("user not found"), nullptr},
        {"duplicate e-mail", "/auth/sign-up", creds("rechazo2", "rechazo@example.com", "Secreto1!"), 400,
         failed("user already exists"), nullptr},
        {"73-byte password", "/auth/sign-up", creds("largo", "largo73@example.com", p73), 400,
         failed("bcrypt: password length exceeds 72 bytes"), "largo73@example.com"},
        {"short user name", "/auth/sign-up", creds("abcd", "corto@example.com", "Secreto1!"), 400,
         json{{"status", 400}, {"error", "Custom validation error: el nombre de usuario debe tener entre 5 y 50 caracteres"}},
         "corto@example.com"},
        {"malformed e-mail", "/auth/sign-up", creds("correo", "sin-arroba", "Secreto1!"), 400,
         json{{"status", 400},
              {"error", "Validation error: Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'email' tag"}},
         "sin-arroba"},
        {"empty body", "/auth/sign-in", "", 400, json{{"status", 400}, {"error", "Invalid JSON: EOF"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post(c.path, c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        EXPECT_EQ(json::parse(res.body), c.answer);
        if (c.emailNotStored) {
            EXPECT_TRUE(store_->UsersWithEmail(c.emailNotStored).empty());
        }
    }
    // The refused duplicate sign-up left the first document as the only one with that e-mail.
    EXPECT_EQ(store_->UsersWithEmail("rechazo@example.com").size(), 1u);
}

TEST_F(AuthEndToEnd, WithoutAnAcceptedTokenTheGuardAnswers401AndNothingIsStored) {
    struct Case {
        const char* name;
        th::Headers headers;
    };
    // Each row is refused by the guard: no header, the standard "Authorization" spelling, a token
    // without the "Bearer " prefix, and a valid token with one character appended.
    const Case cases[] = {
        {"no header", {}},
        {"standard header name", {{"Authorization", "Bearer " + *operatorToken_}}},
        {"token alone", {{"Autorization", *operatorToken_}}},
        {"tampered token", {{"Autorization", "Bearer " + *operatorToken_ + "A"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const char* path : {"/auth/sign-up", "/auth/sign-in"}) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            // n gives each of the 8 requests (4 rows times 2 paths) its own e-mail, guardia0 to
            // guardia7, so the store check belongs to that request alone.
            std::string email = "guardia" + std::to_string(n++) + "@example.com";
            auto res = th::Post(path, creds("guardia", email, "Secreto1!"), c.headers);
            ASSERT_TRUE(res) << res.error().message;
            EXPECT_EQ(res->status, 401);
            EXPECT_EQ(json::parse(res->body), (json{{"status", 401}, {"error", "Unauthorized"}}));
            EXPECT_TRUE(store_->UsersWithEmail(email).empty());
        }
    }
}

TEST_F(AuthEndToEnd, AMissingPrivateKeyFailsSignInAndTheServiceKeepsServing) {
    ASSERT_EQ(post("/auth/sign-up", creds("sinllave", "sinllave@example.com", "Secreto1!")).status, 200);
    // The error the token issuer gives for a missing key file, seen from here.
    std::string empty = testenv::MakeTempDir("auth-nokeys");
    // The expected text is produced locally by calling GenerateJWT in an empty directory, rather
    // than fixed in the test.
    std::string expected;
    {
        authtest::ScopedCwd inEmpty(empty);
        auto made = key::GenerateJWT("x");
        ASSERT_FALSE(made);
        expected = made.error().message;
    }
    testenv::RemoveTree(empty);

    // The service keeps its own copy of the key in its directory. Removing it just for one sign-in
    // shows the key file is read when a token is issued.
    const std::string keyFile = service_->Dir() + "/private_key.pem";
    const std::string saved = authtest::ReadFile(keyFile);
    std::filesystem::remove(keyFile);
    auto res = post("/auth/sign-in", creds("sinllave", "sinllave@example.com", "Secreto1!"));
    // The key is written back right after the single request, before any check, so the following
    // sign-in can succeed again.
    std::ofstream(keyFile, std::ios::binary) << saved;

    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(json::parse(res.body), (json{{"status", 400}, {"message", "Authentication failed"}, {"error", expected}}));
    auto later = post("/auth/sign-in", creds("sinllave", "sinllave@example.com", "Secreto1!"));
    EXPECT_EQ(later.status, 200) << later.body;
}

// A database that stops answering must not hold a request past the operation's
// deadline: each answer comes back as a 400 with the client's error text. The
// server here is one of the test's own, so pausing it disturbs no other test.
TEST(AuthEndToEndPausedDatabase, AnswersWithTheDatabaseErrorOnceTheDeadlinePasses) {
    // The database server started below has to be reachable from the network the service runs in.
    testenv::EnterPrivateNetwork();  // the server must live where the service does
    const std::string dbDir = testenv::MakeTempDir("auth-paused-db");
    const std::string db = "'" + testenv::ScriptsDir() + "/db' ";
    // Port 0 lets the server pick a free port; the script writes the process id and the connection
    // URI into the directory.
    ASSERT_EQ(std::system((db + "start --port 0 --dir '" + dbDir + "' >/dev/null 2>&1").c_str()), 0);
    struct StopDb {
        std::string cmd;
        ~StopDb() { (void)std::system(cmd.c_str()); }
    } stopDb{db + "stop --dir '" + dbDir + "' >/dev/null 2>&1; rm -rf '" + dbDir + "'"};
    const std::string dbPid = authtest::ReadFile(dbDir + "/ferretdb.pid");
    const std::string uri = authtest::ReadFile(dbDir + "/uri");
    ASSERT_FALSE(dbPid.empty());

    const std::string keyDir = authtest::MakeKeyDir();
    testenv::ServiceOptions options;
    options.privateKeyPem = authtest::ReadFile(keyDir + "/private_key.pem");
    options.publicKeyPem = authtest::ReadFile(keyDir + "/public_key.pem");
    // The URI file's text is cut at its first newline; with no newline, find returns npos and the
    // whole text is kept.
    options.envFile = "MONGO_URI=" + uri.substr(0, uri.find('\n')) + "\nMONGO_DB=paused\n";
    testenv::ServiceProcess service(std::move(options));
    ASSERT_TRUE(service.WaitReady()) << service.Describe();
    std::string token;
    {
        authtest::ScopedCwd inKeys(keyDir);
        auto made = key::GenerateJWT("operador");
        ASSERT_TRUE(made) << made.error().message;
        token = *made;
    }
    // The key directory can go now: the service got its own copies through the options, and the
    // token is already made.
    testenv::RemoveTree(keyDir);
    const th::Headers headers = {{"Autorization", "Bearer " + token}};
    const std::string body = json{{"username", "pausado"}, {"email", "pausado@example.com"}, {"password", "Secreto1!"}}.dump();
    // Sign-up runs while the server still answers, so the sign-in after the pause has a stored
    // user to look for.
    auto up = th::Post("/auth/sign-up", body, headers);
    ASSERT_TRUE(up && up->status == 200) << (up ? up->body : up.error().message);

    // SIGSTOP freezes the server process without closing its sockets, so the database stops
    // answering while connections stay open.
    ASSERT_EQ(std::system(("kill -STOP " + dbPid).c_str()), 0);
    for (const char* path : {"/auth/sign-in", "/auth/sign-up"}) {
        SCOPED_TRACE(path);
        const std::string other =
            json{{"username", "pausado"}, {"email", "otro@example.com"}, {"password", "Secreto1!"}}.dump();
        // The 60-second client timeout is well above the bound checked below, so any answer comes
        // from the service and not from this client giving up.
        auto conn = th::Connection::Open("127.0.0.1", 3000, std::chrono::seconds(60));
        ASSERT_TRUE(conn) << conn.error().message;
        auto started = std::chrono::steady_clock::now();
        // Sign-in sends the stored user's credentials; sign-up sends a new e-mail so it is not
        // refused as a duplicate before reaching the database.
        ASSERT_TRUE(conn->SendRaw(th::BuildRequest("POST", path, headers, std::string(path) == "/auth/sign-in" ? body : other)));
        auto res = conn->ReadResponse("POST");
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 400) << res->body;
        auto answer = json::parse(res->body);
        EXPECT_EQ(answer["message"], "Authentication failed");
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
        // Bounded by the 5-second deadline, not by the driver's minutes-long
        // socket time-out; the margin is wide on purpose.
        EXPECT_LT(took, std::chrono::seconds(30));
    }
    (void)std::system(("kill -CONT " + dbPid).c_str());
}

}  // namespace

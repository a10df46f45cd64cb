// Sign-up and sign-in against the local database server, with real hashing and
// real tokens.
#include "source/auth/auth_service.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "database/connection.hpp"
#include "database/function.hpp"
#include "database/repository/user_repository.hpp"
#include "key/token.hpp"
#include "platform/http/request.hpp"
#include "raw_store.hpp"
#include "source/utils/crypto.hpp"
#include "test_env.hpp"
#include "token_support.hpp"

namespace {

using namespace std::chrono_literals;

// Fixture for every test here. The suite makes one key pair and opens the database connection
// once. Each test then gets a fresh database name and runs with the key directory as its working
// directory, where the token issuer and checker find their key files.
class AuthServiceTest : public ::testing::Test {
protected:
    // Both variables are set before ConnectionToMongoDB runs. The key directory string is
    // heap-allocated so the static pointer stays valid across all tests until TearDownTestSuite
    // frees it.
    static void SetUpTestSuite() {
        ::setenv("MONGO_URI", testenv::MongoUri().c_str(), 1);
        ::setenv("MONGO_DB", testenv::FreshDbName("auth_svc").c_str(), 1);
        database::ConnectionToMongoDB();
        keyDir_ = new std::string(authtest::MakeKeyDir());
    }
    static void TearDownTestSuite() {
        testenv::RemoveTree(*keyDir_);
        delete keyDir_;
        keyDir_ = nullptr;
    }
    void SetUp() override {
        // A database of its own per test: nothing carries over, not even the index.
        ::setenv("MONGO_DB", testenv::FreshDbName("auth_svc").c_str(), 1);
        // emplace moves into the key directory now. The optional is destroyed with the fixture
        // after each test, and ScopedCwd's destructor then returns to the previous directory.
        cwd_.emplace(*keyDir_);
    }

    // A background context has no cancellation, so only the test that builds its own cancelled
    // context sees calls refused for that reason.
    platform::ContextPtr bg() const { return platform::Context::Background(); }

    // On failure it records a non-fatal failure and returns an empty string, so the test keeps
    // running and later checks still report.
    std::string mustSignUp(const std::string& username, const std::string& email, const std::string& password) {
        auto id = service_.signUp(bg(), username, email, password);
        if (!id) ADD_FAILURE() << "sign-up of " << username << " failed: " << id.error().message;
        return id ? *id : std::string();
    }

    // Stores a user with exactly this password text, bypassing the hashing.
    void storeRaw(const std::string& username, const std::string& email, const std::string& passwordText) {
        schema::User user;
        user.Username = username;
        user.Email = email;
        user.Password = passwordText;
        // The text goes in as given, which lets the sign-in test meet stored passwords the
        // service's sign-up would never write.
        auto stored = repository::InsertUser(bg(), user);
        ASSERT_TRUE(stored) << stored.error().message;
    }

    // Static because the suite hooks are static; it is null before SetUpTestSuite and after
    // TearDownTestSuite.
    static std::string* keyDir_;
    std::optional<authtest::ScopedCwd> cwd_;
    auth::AuthService service_;
};

std::string* AuthServiceTest::keyDir_ = nullptr;

TEST_F(AuthServiceTest, SignUpStoresA2aCost10HashAndSignInIssuesATokenNamingTheIdentifier) {
    // A successful sign-up returns the stored identifier, 24 lowercase hex characters, which
    // FindUser must report as the user's ID.
    std::string id = mustSignUp("usuario", "usuario@example.com", "Secreto1!");
    EXPECT_TRUE(authtest::IsHexId(id)) << id;

    auto found = repository::FindUser(bg(), "usuario", "usuario@example.com");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->ID, id);
    // The stored text is a 60-character bcrypt hash with version 2a and cost 10, and it does not
    // contain the plain password.
    EXPECT_TRUE(authtest::IsBcrypt2a10(found->Password)) << found->Password;
    EXPECT_EQ(found->Password.find("Secreto1!"), std::string::npos);

    // The time is taken before signIn so the expiry window brackets token creation. For example,
    // with now = 1000 the expiry must lie in 1119..1121: two minutes, give or take one second for
    // crossing a second boundary.
    auto issuedAt = std::chrono::system_clock::now();
    auto token = service_.signIn(bg(), "usuario", "usuario@example.com", "Secreto1!");
    ASSERT_TRUE(token) << token.error().message;

    // The guard's own check accepts it with the matching public key.
    platform::http::Request req;
    // The header is spelled "Autorization", the name ValidToken reads; the end-to-end suite shows
    // the standard spelling is answered with 401.
    req.GetHeader().Add("Autorization", "Bearer " + *token);
    auto valid = key::ValidToken(req);
    EXPECT_TRUE(valid) << valid.error().message;

    auto claims = authtest::PayloadOf(*token);
    // The "username" claim holds the stored identifier, not the user name given to signIn.
    EXPECT_EQ(claims["username"], id);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
    ASSERT_TRUE(claims["exp"].is_number_integer());
    EXPECT_GE(claims["exp"].get<long long>(), now + 119);
    EXPECT_LE(claims["exp"].get<long long>(), now + 121);
}

TEST_F(AuthServiceTest, SignInRefusesWrongPasswordsAndMismatchedIdentities) {
    mustSignUp("usuario1", "uno@example.com", "Secreto1!");
    mustSignUp("usuario2", "dos@example.com", "Distinto2?");
    struct Case {
        const char* username;
        const char* email;
        const char* password;
        const char* error;
    };
    // Each row carries the exact error text. A name and an e-mail belonging to two different users
    // count as "user not found", so the lookup must match both fields in one document, and both
    // comparisons are case-sensitive.
    const Case cases[] = {
        {"usuario1", "uno@example.com", "Secreto1?", "invalid password"},
        {"usuario1", "uno@example.com", "Distinto2?", "invalid password"},  // the other user's password
        {"usuario1", "dos@example.com", "Secreto1!", "user not found"},     // names of two users
        {"usuario2", "uno@example.com", "Distinto2?", "user not found"},
        {"Usuario1", "uno@example.com", "Secreto1!", "user not found"},     // letter case counts
        {"usuario1", "UNO@example.com", "Secreto1!", "user not found"},
        {"nadie", "nadie@example.com", "Secreto1!", "user not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.username) + " " + c.email + " " + c.password);
        auto token = service_.signIn(bg(), c.username, c.email, c.password);
        // Fatal, so token.error() is read only once the refusal is confirmed.
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message, c.error);
    }
    // After seven refusals the second user's correct sign-in still succeeds, so refusals leave the
    // account usable.
    EXPECT_TRUE(service_.signIn(bg(), "usuario2", "dos@example.com", "Distinto2?"));
}

TEST_F(AuthServiceTest, PasswordsOver72BytesAreRefusedAtSignUpAndCutAtSignIn) {
    // p72 is "Aa1!" plus 68 'x', which is 72 bytes, the bcrypt input limit; p73 is one byte
    // longer.
    const std::string p72 = "Aa1!" + std::string(68, 'x');
    const std::string p73 = p72 + "y";

    auto refused = service_.signUp(bg(), "largo73", "largo73@example.com", p73);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "bcrypt: password length exceeds 72 bytes");
    // The refused sign-up left no user behind.
    auto absent = repository::FindUser(bg(), "largo73", "largo73@example.com");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "user not found");

    mustSignUp("largo72", "largo72@example.com", p72);
    EXPECT_TRUE(service_.signIn(bg(), "largo72", "largo72@example.com", p72));
    // This input is 76 bytes and its first 72 equal p72. It is accepted, so sign-in checks only
    // the first 72 bytes instead of refusing long input as sign-up does.
    EXPECT_TRUE(service_.signIn(bg(), "largo72", "largo72@example.com", p73 + "zzz"));
    // Changing the 72nd byte (index 71) alters hashed input, so this sign-in must fail.
    auto changedLast = service_.signIn(bg(), "largo72", "largo72@example.com", p72.substr(0, 71) + "z");
    ASSERT_FALSE(changedLast);
    EXPECT_EQ(changedLast.error().message, "invalid password");
}

TEST_F(AuthServiceTest, EmailsAreUniqueButUserNamesAreNot) {
    std::string first = mustSignUp("usuario", "usuario@example.com", "Secreto1!");

    auto duplicate = service_.signUp(bg(), "otro", "usuario@example.com", "Secreto1!");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "user already exists");
    auto absent = repository::FindUser(bg(), "otro", "usuario@example.com");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "user not found");

    // The same user name with a new e-mail is accepted under a distinct identifier. Signing in
    // with that pair yields a token for the second identifier, so the name alone does not select
    // the first user.
    std::string second = mustSignUp("usuario", "segundo@example.com", "Secreto2!");
    EXPECT_TRUE(authtest::IsHexId(second)) << second;
    EXPECT_NE(first, second);
    auto token = service_.signIn(bg(), "usuario", "segundo@example.com", "Secreto2!");
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(authtest::PayloadOf(*token)["username"], second);
}

// Texts that were not made by this service's sign-up: other versions and costs
// match by their own salt and cost; anything else is a wrong password.
TEST_F(AuthServiceTest, StoredTextsOfOtherVersionsAndCostsAreCheckedByTheirOwnParameters) {
    // crypt_rn writes into a heap-allocated crypt_data of the size passed. A null result becomes
    // an empty string, which the size assertions below then catch.
    auto library = [](const std::string& password, const std::string& setting) {
        auto data = std::make_unique<crypt_data>();
        const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
        return out ? std::string(out) : std::string();
    };
    const std::string password = "Secreto1!";
    // The version and cost come from each setting; a successful result is 60 characters long.
    const std::string b4 = library(password, "$2b$04$abcdefghijklmnopqrstuu");
    const std::string y5 = library(password, "$2y$05$ABCDEFGHIJKLMNOPQRSTUu");
    ASSERT_EQ(b4.size(), 60u);
    ASSERT_EQ(y5.size(), 60u);
    struct Case {
        const char* name;
        std::string stored;
        bool matches;
    };
    // substr(4) drops the four-character version prefix, so the "bare 2" and "2a" rows reuse b4's
    // cost, salt and hash under another version label. "cost 3" replaces the two cost digits,
    // "hash cut short" keeps 58 of 60 characters, and "empty" stores nothing at all.
    const Case cases[] = {
        {"2b cost 4", b4, true},
        {"2y cost 5", y5, true},
        {"bare 2 cost 4", "$2$" + b4.substr(4), true},
        {"2a relabelled", "$2a$" + b4.substr(4), true},
        {"plain text", password, false},
        {"hash cut short", b4.substr(0, 58), false},
        {"cost 3", "$2b$03$" + b4.substr(7), false},
        {"empty", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string username = "hecho" + std::to_string(n);
        // n is incremented only here, after the user name used the same value, so both carry one
        // number.
        std::string email = "hecho" + std::to_string(n++) + "@example.com";
        storeRaw(username, email, c.stored);
        auto token = service_.signIn(bg(), username, email, password);
        if (c.matches) {
            EXPECT_TRUE(token) << token.error().message;
        } else {
            ASSERT_FALSE(token);
            EXPECT_EQ(token.error().message, "invalid password");
        }
    }
}

TEST_F(AuthServiceTest, AnImpossibleEmailIndexFailsSignUpWithTheIndexError) {
    // Two users with one e-mail address, written straight into a collection
    // without the index, make the unique index impossible.
    authtest::RawStore raw(testenv::MongoUri(), std::getenv("MONGO_DB"));
    raw.InsertUser("gemelo1", "gemelo@example.com", "x");
    raw.InsertUser("gemelo2", "gemelo@example.com", "x");
    // What the index creation itself answers here ("email already exists" on
    // a server that reports the duplicate key as such).
    auto indexed = database::CreateIndex("users", "email", true);
    ASSERT_FALSE(indexed);

    auto id = service_.signUp(bg(), "nuevo", "nuevo@example.com", "Secreto1!");
    ASSERT_FALSE(id);
    // Sign-up passes the index failure through with the same text.
    EXPECT_EQ(id.error().message, indexed.error().message);
    // The failure is the index's: the new user stays stored.
    auto stored = repository::FindUser(bg(), "nuevo", "nuevo@example.com");
    EXPECT_TRUE(stored) << stored.error().message;
}

TEST_F(AuthServiceTest, TheCallersCancellationStillApplies) {
    mustSignUp("usuario", "usuario@example.com", "Secreto1!");
    // The context is cancelled before either call, so both must be refused.
    auto [ctx, cancel] = platform::Context::WithCancel(bg());
    cancel();

    auto token = service_.signIn(ctx, "usuario", "usuario@example.com", "Secreto1!");
    EXPECT_FALSE(token);

    auto id = service_.signUp(ctx, "cancelado", "cancelado@example.com", "Secreto1!");
    EXPECT_FALSE(id);
    // The check uses the background context because ctx is already cancelled.
    auto absent = repository::FindUser(bg(), "cancelado", "cancelado@example.com");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "user not found");
}

TEST_F(AuthServiceTest, AMissingPrivateKeyFailsSignInWithTheIssuersError) {
    mustSignUp("usuario", "usuario@example.com", "Secreto1!");
    // A temporary directory with no key files.
    std::string empty = testenv::MakeTempDir("auth-nokeys");
    {
        // On leaving the block, ScopedCwd returns to the key directory the fixture entered, before
        // the temporary directory is removed.
        authtest::ScopedCwd inEmpty(empty);
        // The argument only needs to be a well-formed identifier. What matters is the error text
        // GenerateJWT gives when no private key is found.
        auto expected = key::GenerateJWT("0123456789abcdef01234567");
        ASSERT_FALSE(expected);
        auto token = service_.signIn(bg(), "usuario", "usuario@example.com", "Secreto1!");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message, expected.error().message);
    }
    testenv::RemoveTree(empty);
}

TEST_F(AuthServiceTest, ConcurrentSignUpsWithOneEmailStoreOneUser) {
    // A fresh database: no index yet when the sign-ups start together.
    constexpr int kRacers = 4;
    // Each slot starts as a failure, so a thread whose call never finished cannot count as a
    // stored user.
    std::vector<platform::Result<std::string>> results(kRacers, platform::Fail("not run"));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kRacers; ++i) {
        // i is captured by value because the loop variable changes; everything else is by
        // reference. Each thread writes only its own slot, so no lock is needed.
        threads.emplace_back([&, i] {
            // A start barrier: each thread counts itself and yields until all four have arrived,
            // so the sign-ups begin as close together as possible.
            ready.fetch_add(1);
            while (ready.load() < kRacers) std::this_thread::yield();
            results[i] = service_.signUp(bg(), "carrera" + std::to_string(i), "carrera@example.com", "Secreto1!");
        });
    }
    // Joining before reading makes every thread's result visible here.
    for (auto& t : threads) t.join();

    int stored = 0;
    for (int i = 0; i < kRacers; ++i) {
        SCOPED_TRACE(i);
        auto found = repository::FindUser(bg(), "carrera" + std::to_string(i), "carrera@example.com");
        if (results[i]) {
            ++stored;
            ASSERT_TRUE(found) << found.error().message;
            EXPECT_EQ(found->ID, *results[i]);
        } else {
            // Each loser must be refused as a duplicate and leave no document under its own user
            // name.
            EXPECT_EQ(results[i].error().message, "user already exists");
            EXPECT_FALSE(found);
        }
    }
    // Exactly one of the four racing sign-ups with one e-mail is stored.
    EXPECT_EQ(stored, 1);
}

}  // namespace

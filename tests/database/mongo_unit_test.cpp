// The database layer where no server is needed: error tests, connection
// strings, identifiers, decoding, and what happens before any server contact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "database/connection.hpp"
#include "database/function.hpp"
#include "database/repository/user_repository.hpp"
#include "database/schema/users.hpp"
#include "platform/mongo/bson.hpp"
#include "platform/mongo/client.hpp"

namespace {

using platform::Clock;
using platform::CodedMessage;
using platform::Context;
using platform::Error;
using platform::ErrorKind;
using platform::mongo::Document;
using platform::mongo::ObjectId;

Error Server(std::int32_t code, std::string msg) {
    Error e(std::move(msg), ErrorKind::Server);
    e.code = code;
    return e;
}
Error Write(std::vector<CodedMessage> writeErrors, std::optional<CodedMessage> concern = std::nullopt) {
    Error e("write failed", ErrorKind::WriteFailure);
    e.writeErrors = std::move(writeErrors);
    e.writeConcernError = std::move(concern);
    return e;
}

TEST(DuplicateKey, TestFollowsCodesAndTheE11000Rule) {
    struct Case {
        const char* name;
        Error err;
        bool duplicate;
    } cases[] = {
        {"server 11000", Server(11000, "E11000 duplicate key"), true},
        {"server 11001", Server(11001, "x"), true},
        {"server 12582", Server(12582, "x"), true},
        {"16460 with marker", Server(16460, "wrapped E11000 duplicate"), true},
        {"16460 marker at start", Server(16460, "E11000 duplicate"), false},  // needs a blank before it
        {"16460 without marker", Server(16460, "other"), false},
        {"other code", Server(11002, "E11000 in text only"), false},
        {"plain kind with the code", [] { Error e("E11000"); e.code = 11000; return e; }(), false},
        {"no documents", Error("mongo: no documents in result", ErrorKind::NoDocuments), false},
        {"write error 11000", Write({{2, "a"}, {11000, "E11000 dup"}}), true},
        {"write error 16460 marked", Write({{16460, "x E11000 y"}}), true},
        {"write errors other", Write({{2, "E11000 in text"}, {121, "validation"}}), false},
        {"write concern 11001", Write({}, CodedMessage{11001, "x"}), true},
        {"write concern other", Write({}, CodedMessage{64, "waiting for replication timed out"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::mongo::IsDuplicateKeyError(c.err), c.duplicate) << c.name;
        // CreateIndex names the field exactly then, and passes everything else on.
        Error mapped = database::IndexError("email", c.err);
        if (c.duplicate) {
            EXPECT_EQ(mapped.message, "email already exists") << c.name;
        } else {
            EXPECT_EQ(mapped.message, c.err.message) << c.name;
            EXPECT_EQ(mapped.kind, c.err.kind) << c.name;
        }
    }
}

TEST(Connect, BadConnectionStringsGiveTheDriversOwnMessage) {
    for (const char* uri : {"", "localhost:27017", "mongodb://", "mongodb://host:99999/", "mongodb://h/?replicaSet=",
                            "mongodb+srv://a,b/"}) {
        bson_error_t expected{};
        mongoc_uri_t* parsed = mongoc_uri_new_with_error(uri, &expected);
        if (parsed != nullptr) mongoc_uri_destroy(parsed);
        ASSERT_EQ(parsed, nullptr) << uri << " parses, choose another example";
        auto c = platform::mongo::Client::Connect(Context::Background(), uri);
        ASSERT_FALSE(c.has_value()) << uri;
        EXPECT_EQ(c.error().message, expected.message) << uri;
        EXPECT_FALSE(c.error().message.empty()) << uri;
    }
}

TEST(Connect, NeedsNoServerButHonoursAnExpiredContext) {
    // Nothing listens on port 1: connecting does not find out.
    auto c = platform::mongo::Client::Connect(Context::Background(), "mongodb://127.0.0.1:1/");
    ASSERT_TRUE(c.has_value()) << c.error().message;

    auto [expired, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(0));
    auto late = platform::mongo::Client::Connect(expired, "mongodb://127.0.0.1:1/");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "context deadline exceeded");
}

TEST(Connect, PasswordsAreMaskedInErrorTexts) {
    struct Case {
        const char* text;
        const char* uri;
        const char* expected;
    } cases[] = {
        {"bad s3cret here", "mongodb://user:s3cret@host/db", "bad ***** here"},
        {"s3cret and s3cret", "mongodb://u:s3cret@h1,h2/?x=1", "***** and *****"},
        {"p@ss", "mongodb://u:p@ss@host/", "*****"},  // the last '@' ends the user part
        {"no password", "mongodb://user@host/", "no password"},
        {"user:", "mongodb://user:@host/", "user:"},
        {"host/db", "mongodb://host/db", "host/db"},
        {"not a uri", "garbage", "not a uri"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database::RedactPassword(c.text, c.uri), c.expected) << c.uri;
    }
}

// The driver quotes a malformed password in its message; the start-up line
// must not carry it.
TEST(Connect, StartUpFailureLineHidesThePassword) {
    ::setenv("MONGO_URI", "mongodb://user:pa:ss@host/", 1);
    EXPECT_EXIT(database::ConnectionToMongoDB(), ::testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[MongoDB\\] Connection Failed: "
                "Password \"\\*\\*\\*\\*\\*\" must not have unescaped chars[^\n]*\n$");
    ::unsetenv("MONGO_URI");
    EXPECT_EXIT(database::ConnectionToMongoDB(), ::testing::ExitedWithCode(1),
                "\\[MongoDB\\] Connection Failed: Invalid URI Schema, expecting 'mongodb://' or 'mongodb\\+srv://'\n$");
}

TEST(ObjectIdTest, NewIdsAreDistinctLowercaseHexAndRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = ObjectId::New();
        const std::string hex = id.Hex();
        ASSERT_EQ(hex.size(), 24u);
        ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        EXPECT_EQ(ObjectId::FromHex(hex), id);
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(ObjectId::FromHex("65A1B2C3D4E5F60718293A4B")->Hex(), "65a1b2c3d4e5f60718293a4b");
    for (const char* bad : {"", "65a1b2c3d4e5f60718293a4", "65a1b2c3d4e5f60718293a4bc", "65a1b2c3d4e5f60718293a4g"}) {
        EXPECT_FALSE(ObjectId::FromHex(bad).has_value()) << bad;
    }
}

TEST(DecodeUser, ReadsByKeyAndRefusesOtherTypes) {
    const auto id = ObjectId::New();
    Document full;
    full.AppendText("password", "h").AppendText("email", "e").AppendObjectId("_id", id).AppendText("username", "u");
    schema::User user;
    ASSERT_TRUE(schema::DecodeUser(full, user).has_value());
    EXPECT_EQ(user.ID, id.Hex());
    EXPECT_EQ(user.Username, "u");
    EXPECT_EQ(user.Email, "e");
    EXPECT_EQ(user.Password, "h");

    Document partial;  // missing keys stay empty
    partial.AppendText("username", "only");
    schema::User sparse{"x", "x", "x", "x"};
    ASSERT_TRUE(schema::DecodeUser(partial, sparse).has_value());
    EXPECT_EQ(sparse.Username, "only");
    EXPECT_EQ(sparse.Email, "");

    for (const char* key : {"_id", "username", "email", "password"}) {
        Document wrong;
        wrong.AppendInt32(key, 5);
        schema::User u;
        auto st = schema::DecodeUser(wrong, u);
        ASSERT_FALSE(st.has_value()) << key;
        EXPECT_THAT(st.error().message, ::testing::HasSubstr(key));
    }
}

// Operations that must fail before any server contact: the client points at a
// port where nothing listens, so reaching out would show as a wait.
class NoServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = platform::mongo::Client::Connect(Context::Background(), "mongodb://127.0.0.1:1/");
        ASSERT_TRUE(c.has_value());
        client_ = std::move(*c);
        database::client = client_.get();
        ::setenv("MONGO_DB", "nowhere", 1);
    }
    void TearDown() override { database::client = nullptr; }
    std::unique_ptr<platform::mongo::Client> client_;
};

TEST_F(NoServer, ExpiredOrCancelledContextFailsAtOnce) {
    auto [expired, c1] = Context::WithTimeout(Context::Background(), std::chrono::seconds(0));
    auto [cancelled, c2] = Context::WithCancel(Context::Background());
    c2();
    struct Case {
        platform::ContextPtr ctx;
        const char* text;
    } cases[] = {{expired, "context deadline exceeded"}, {cancelled, "context canceled"}};
    for (const auto& c : cases) {
        const auto start = Clock::now();
        auto found = repository::FindUser(c.ctx, "u", "e");
        auto inserted = repository::InsertUser(c.ctx, schema::User{"", "u", "e", "p"});
        auto pinged = client_->Ping(c.ctx);
        auto coll = database::Collection("users");
        auto indexed = coll.CreateIndex(c.ctx, "email", true);
        ASSERT_FALSE(found.has_value());
        ASSERT_FALSE(inserted.has_value());
        ASSERT_FALSE(pinged.has_value());
        ASSERT_FALSE(indexed.has_value());
        for (const auto* err : {&found.error(), &inserted.error(), &pinged.error(), &indexed.error()}) {
            EXPECT_EQ(err->message, c.text);
        }
        // A single selection attempt alone would take 250 ms.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    }
}

TEST_F(NoServer, UnreachableServerEndsAtTheDeadline) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(600));
    const auto start = Clock::now();
    auto found = repository::FindUser(ctx, "u", "e");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message, "context deadline exceeded");
    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LT(took, std::chrono::milliseconds(600 + 5000));
}

TEST(Collection, WithoutAClientTheProcessEnds) {
    database::client = nullptr;
    EXPECT_EXIT((void)database::Collection("users"), ::testing::ExitedWithCode(1),
                "\\[MongoDB\\] Client is not connected\n$");
}

}  // namespace

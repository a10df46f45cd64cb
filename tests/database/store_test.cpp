// The user store, collection handles and index creation against the local server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.hpp"
#include "database/function.hpp"
#include "database/repository/user_repository.hpp"
#include "database/schema/users.hpp"
#include "db_fixture.hpp"
#include "test_env.hpp"

namespace {

using dbtest::Ctx;
using dbtest::DbTest;
using platform::mongo::Document;

schema::User NewUser(std::string username, std::string email, std::string password) {
    return schema::User{"", std::move(username), std::move(email), std::move(password)};
}

// A stored hash is opaque text: keep characters that a careless encoder would
// touch ('$', '/', '.', a NUL byte and bytes above 0x7f).
const std::string kHash = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
const std::string kOddHash = std::string("$2a$10$abc/def.ghi") + '\0' + "\xc3\xa9tail";

bool IsLowerHex24(const std::string& s) {
    return s.size() == 24 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::int64_t Count(const platform::mongo::Collection& coll, const Document& filter) {
    auto n = coll.CountDocuments(Ctx(), filter);
    EXPECT_TRUE(n.has_value()) << n.error().message;
    return n.value_or(-1);
}

Document Eq(std::string_view key, std::string_view value) {
    Document d;
    d.AppendText(key, value);
    return d;
}

// The description of index `name` as the server lists it.
std::optional<Document> IndexNamed(const platform::mongo::Collection& coll, std::string_view name) {
    auto list = coll.ListIndexes(Ctx());
    EXPECT_TRUE(list.has_value()) << list.error().message;
    if (!list) return std::nullopt;
    for (auto& d : *list) {
        if (d.Text("name") == std::string(name)) return d;
    }
    return std::nullopt;
}

// ---- InsertUser and FindUser ----------------------------------------------

TEST_F(DbTest, InsertedUserComesBackWithHexIdAndIsFoundUnchanged) {
    for (const std::string& hash : {kHash, kOddHash}) {
        const std::string email = "user" + std::to_string(hash.size()) + "@example.com";
        auto inserted = repository::InsertUser(Ctx(), NewUser("alice", email, hash));
        ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
        EXPECT_TRUE(IsLowerHex24(inserted->ID)) << inserted->ID;
        EXPECT_EQ(inserted->Username, "alice");
        EXPECT_EQ(inserted->Email, email);
        EXPECT_EQ(inserted->Password, hash);

        auto found = repository::FindUser(Ctx(), "alice", email);
        ASSERT_TRUE(found.has_value()) << found.error().message;
        EXPECT_EQ(found->ID, inserted->ID);
        EXPECT_EQ(found->Password, hash);  // byte for byte
    }
    // The stored document holds an ObjectId under _id and the three texts, nothing else.
    auto doc = Users().FindOne(Ctx(), Eq("email", "user" + std::to_string(kHash.size()) + "@example.com"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_TRUE(doc->Id("_id").has_value());
    EXPECT_EQ(doc->Size(), 4u) << doc->Json();
}

TEST_F(DbTest, FindUserMatchesBothFieldsExactly) {
    ASSERT_TRUE(repository::InsertUser(Ctx(), NewUser("alice", "alice@example.com", kHash)).has_value());
    ASSERT_TRUE(repository::InsertUser(Ctx(), NewUser("bob", "bob@example.com", kHash)).has_value());

    struct Case {
        const char* username;
        const char* email;
        bool found;
    } cases[] = {
        {"alice", "alice@example.com", true},
        {"bob", "bob@example.com", true},
        {"Alice", "alice@example.com", false},   // no case folding on the user name
        {"alice", "Alice@example.com", false},   // nor on the address
        {"alice", "bob@example.com", false},     // another user's address
        {"bob", "alice@example.com", false},
        {"alice", "", false},
        {"", "alice@example.com", false},
        {"al.*", "alice@example.com", false},    // no pattern matching
    };
    for (const auto& c : cases) {
        auto found = repository::FindUser(Ctx(), c.username, c.email);
        if (c.found) {
            ASSERT_TRUE(found.has_value()) << c.username << " " << c.email << ": " << found.error().message;
            EXPECT_EQ(found->Username, c.username);
            EXPECT_EQ(found->Email, c.email);
        } else {
            ASSERT_FALSE(found.has_value()) << c.username << " " << c.email;
            EXPECT_EQ(found.error().message, "user not found") << c.username << " " << c.email;
        }
    }
}

TEST_F(DbTest, DuplicateEmailIsRefusedAndSameUsernameIsNot) {
    auto first = repository::InsertUser(Ctx(), NewUser("carol", "carol@example.com", kHash));
    ASSERT_TRUE(first.has_value()) << first.error().message;

    auto again = repository::InsertUser(Ctx(), NewUser("someone-else", "carol@example.com", "other"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "user already exists");
    EXPECT_EQ(Count(Users(), Eq("email", "carol@example.com")), 1);
    EXPECT_EQ(Count(Users(), Eq("username", "someone-else")), 0);

    auto sameName = repository::InsertUser(Ctx(), NewUser("carol", "carol2@example.com", kHash));
    ASSERT_TRUE(sameName.has_value()) << sameName.error().message;
    EXPECT_NE(sameName->ID, first->ID);
    EXPECT_EQ(Count(Users(), Eq("username", "carol")), 2);
}

TEST_F(DbTest, FirstInsertionMakesSureOfTheUniqueEmailIndex) {
    EXPECT_FALSE(IndexNamed(Users(), "email_1").has_value());
    ASSERT_TRUE(repository::InsertUser(Ctx(), NewUser("dave", "dave@example.com", kHash)).has_value());
    auto index = IndexNamed(Users(), "email_1");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->Bool("unique"), true) << index->Json();

    // The index is what refuses a duplicate written past the store.
    Document doc;
    doc.AppendText("username", "mallory").AppendText("email", "dave@example.com").AppendText("password", "x");
    auto raw = Users().InsertOne(Ctx(), doc);
    ASSERT_FALSE(raw.has_value());
    EXPECT_EQ(raw.error().kind, platform::ErrorKind::WriteFailure);
    EXPECT_TRUE(platform::mongo::IsDuplicateKeyError(raw.error())) << raw.error().message;
}

TEST_F(DbTest, ReadingADocumentOfTheWrongShapeIsAnErrorNotACrash) {
    Document doc;
    doc.AppendText("username", "erin").AppendText("email", "erin@example.com").AppendInt32("password", 7);
    ASSERT_TRUE(Users().InsertOne(Ctx(), doc).has_value());
    auto found = repository::FindUser(Ctx(), "erin", "erin@example.com");
    ASSERT_FALSE(found.has_value());
    EXPECT_THAT(found.error().message, ::testing::HasSubstr("password"));
}

// ---- Configuration of the database name -----------------------------------

TEST_F(DbTest, DatabaseNameIsReadOnEveryCall) {
    ASSERT_TRUE(repository::InsertUser(Ctx(), NewUser("frank", "frank@example.com", kHash)).has_value());
    const std::string other = testenv::FreshDbName("store_other");
    ::setenv("MONGO_DB", other.c_str(), 1);
    auto elsewhere = repository::FindUser(Ctx(), "frank", "frank@example.com");
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().message, "user not found");
    EXPECT_EQ(database::Collection("users").DatabaseName(), other);

    ::setenv("MONGO_DB", db_.c_str(), 1);
    EXPECT_TRUE(repository::FindUser(Ctx(), "frank", "frank@example.com").has_value());
}

TEST_F(DbTest, EmptyDatabaseNameFailsEveryOperation) {
    for (bool unset : {false, true}) {
        if (unset) {
            ::unsetenv("MONGO_DB");
        } else {
            ::setenv("MONGO_DB", "", 1);
        }
        EXPECT_EQ(database::Collection("users").DatabaseName(), "");  // a handle all the same
        auto found = repository::FindUser(Ctx(), "a", "a@example.com");
        auto inserted = repository::InsertUser(Ctx(), NewUser("a", "a@example.com", kHash));
        auto indexed = database::CreateIndex("users", "email", true);
        ASSERT_FALSE(found.has_value());
        ASSERT_FALSE(inserted.has_value());
        ASSERT_FALSE(indexed.has_value());
        for (const auto* err : {&found.error(), &inserted.error(), &indexed.error()}) {
            EXPECT_EQ(err->message, "database name cannot be empty") << (unset ? "unset" : "empty");
        }
    }
}

// ---- CreateIndex -----------------------------------------------------------

TEST_F(DbTest, CreatingAnExistingIndexSucceedsAndChangesNothing) {
    auto first = database::CreateIndex("users", "email", true);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto before = Users().ListIndexes(Ctx());
    ASSERT_TRUE(before.has_value());
    auto second = database::CreateIndex("users", "email", true);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    auto after = Users().ListIndexes(Ctx());
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), before->size());
    auto index = IndexNamed(Users(), "email_1");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->Bool("unique"), true);
}

TEST_F(DbTest, UniqueIndexOverDuplicatesFailsAndIsNotLeftBehind) {
    for (const char* name : {"gina", "gina-again"}) {
        Document doc;
        doc.AppendText("username", name).AppendText("email", "gina@example.com").AppendText("password", "x");
        ASSERT_TRUE(Users().InsertOne(Ctx(), doc).has_value());
    }
    // The text depends on the server (MongoDB answers E11000, mapped to
    // "email already exists"; the mapping itself is covered in mongo_unit_tests).
    auto indexed = database::CreateIndex("users", "email", true);
    ASSERT_FALSE(indexed.has_value());
    EXPECT_FALSE(IndexNamed(Users(), "email_1").has_value());
    // A non-unique index over the same data is no conflict.
    auto plain = database::CreateIndex("users", "username", false);
    EXPECT_TRUE(plain.has_value()) << plain.error().message;
}

// What the driver sends, recorded through its command monitoring.
struct SentCommands {
    std::vector<Document> createIndexes;
    static void Started(const mongoc_apm_command_started_t* event) {
        auto* self = static_cast<SentCommands*>(mongoc_apm_command_started_get_context(event));
        if (std::string_view(mongoc_apm_command_started_get_command_name(event)) == "createIndexes") {
            self->createIndexes.emplace_back(bson_copy(mongoc_apm_command_started_get_command(event)));
        }
    }
};

TEST_F(DbTest, IndexCommandAlwaysCarriesTheUniqueFlag) {
    auto own = platform::mongo::Client::Connect(Ctx(), testenv::MongoUri());
    ASSERT_TRUE(own.has_value()) << own.error().message;
    SentCommands sent;
    mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
    mongoc_apm_set_command_started_cb(callbacks, &SentCommands::Started);
    ASSERT_TRUE(mongoc_client_pool_set_apm_callbacks((*own)->Pool(), callbacks, &sent));
    mongoc_apm_callbacks_destroy(callbacks);

    auto* previous = database::client;
    database::client = own->get();
    struct Case {
        const char* field;
        bool unique;
    } cases[] = {{"nickname", false}, {"email", true}};
    for (const auto& c : cases) {
        auto st = database::CreateIndex("users", c.field, c.unique);
        ASSERT_TRUE(st.has_value()) << st.error().message;
    }
    database::client = previous;

    ASSERT_EQ(sent.createIndexes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& cmd = sent.createIndexes[i];
        auto indexes = cmd.Sub("indexes");
        ASSERT_TRUE(indexes.has_value()) << cmd.Json();
        auto spec = indexes->Sub("0");
        ASSERT_TRUE(spec.has_value()) << cmd.Json();
        EXPECT_EQ(spec->Bool("unique"), cases[i].unique) << cmd.Json();  // false is sent as false
        EXPECT_EQ(spec->Text("name"), std::string(cases[i].field) + "_1");
        auto key = spec->Sub("key");
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->Size(), 1u);
        EXPECT_EQ(key->Integer(cases[i].field), 1);
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, key->Raw(), cases[i].field));
        EXPECT_TRUE(BSON_ITER_HOLDS_INT32(&it)) << "the key's order must be a 32-bit integer";
        EXPECT_EQ(cmd.Text("createIndexes"), "users");
    }
    // And the server keeps it: the non-unique index reads back as not unique.
    auto nick = IndexNamed(Users(), "nickname_1");
    ASSERT_TRUE(nick.has_value());
    EXPECT_NE(nick->Bool("unique"), std::optional<bool>(true)) << nick->Json();
}

// ---- Start-up --------------------------------------------------------------

TEST_F(DbTest, ConnectionPingsAndInstallsTheClient) {
    auto* previous = database::client;
    database::client = nullptr;
    ::setenv("MONGO_URI", testenv::MongoUri().c_str(), 1);
    ::testing::internal::CaptureStdout();
    database::ConnectionToMongoDB();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[MongoDB] Connection Successful\n");
    ASSERT_NE(database::client, nullptr);
    EXPECT_TRUE(database::client->Ping(Ctx()).has_value());
    // Never closed by design; this test owns the one it made.
    delete database::client;
    database::client = previous;
}

}  // namespace

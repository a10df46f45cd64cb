/*
 * Sets up DbTest. Once per suite it connects and pings, then publishes the client through
 * database::client for the code under test. Before each test it chooses a fresh database name and
 * exports it as MONGO_DB. Ctx gives every caller one shared long-lived context.
 */
#include "db_fixture.hpp"

#include <cstdlib>

#include "database/connection.hpp"
#include "test_env.hpp"

namespace dbtest {

std::unique_ptr<platform::mongo::Client> DbTest::client_;

void DbTest::SetUpTestSuite() {
    auto c = platform::mongo::Client::Connect(platform::Context::Background(), testenv::MongoUri());
    ASSERT_TRUE(c.has_value()) << c.error().message;
    client_ = std::move(*c);
    // A failed ping stops the suite setup before any test runs against an unreachable server.
    auto pinged = client_->Ping(Ctx());
    ASSERT_TRUE(pinged.has_value()) << pinged.error().message;
    database::client = client_.get();
}

void DbTest::TearDownTestSuite() {
    // Cleared before the client is destroyed, so the global never points at a freed client.
    database::client = nullptr;
    client_.reset();
}

void DbTest::SetUp() {
    ASSERT_NE(client_, nullptr);
    db_ = testenv::FreshDbName("store");
    ::setenv("MONGO_DB", db_.c_str(), 1);
}

platform::ContextPtr Ctx() {
    // The cancel handle lives as long as the process: dropping it would cancel.
    static const auto ctx = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::hours(1));
    return ctx.first;
}

platform::mongo::Collection DbTest::Users() const { return client_->GetDatabase(db_).GetCollection("users"); }

}  // namespace dbtest

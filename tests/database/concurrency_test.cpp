// Sign-ups racing for one e-mail address on a fresh database: the store must
// keep exactly one of them, and every other must hear "user already exists".
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "database/repository/user_repository.hpp"
#include "db_fixture.hpp"

namespace {

using dbtest::DbTest;

TEST_F(DbTest, RacingInsertsOfOneEmailStoreExactlyOne) {
    constexpr int kThreads = 20;
    std::latch start(kThreads);
    std::vector<platform::Result<schema::User>> results(kThreads, platform::Fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Generous: the sanitizer builds run this too.
            auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(60));
            start.arrive_and_wait();
            results[i] = repository::InsertUser(ctx, schema::User{"", "racer" + std::to_string(i), "race@example.com", "h"});
        });
    }
    for (auto& t : threads) t.join();

    int stored = 0;
    std::string winner;
    for (int i = 0; i < kThreads; ++i) {
        if (results[i]) {
            ++stored;
            winner = results[i]->Username;
        } else {
            EXPECT_EQ(results[i].error().message, "user already exists") << "thread " << i;
        }
    }
    EXPECT_EQ(stored, 1);

    platform::mongo::Document byEmail;
    byEmail.AppendText("email", "race@example.com");
    auto n = Users().CountDocuments(dbtest::Ctx(), byEmail);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    EXPECT_EQ(*n, 1);
    auto found = repository::FindUser(dbtest::Ctx(), winner, "race@example.com");
    EXPECT_TRUE(found.has_value());
}

}  // namespace

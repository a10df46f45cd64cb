// Deadlines against a server that stops answering: a private server is started,
// used, then paused with SIGSTOP (its sockets stay open, nothing is answered).
// Every operation must give up at its deadline with "context deadline
// exceeded" instead of waiting for the driver's five-minute socket time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/connection.hpp"
#include "database/function.hpp"
#include "database/repository/user_repository.hpp"
#include "platform/mongo/client.hpp"
#include "test_env.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::Context;

// Generous: a loaded machine may be late, never early.
constexpr auto kSlack = 5s;  // generous: these guard against hangs, not measure speed

// SIGSTOP takes effect asynchronously; wait until the process shows as stopped.
bool WaitStopped(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class PausedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = testenv::MakeTempDir("auth-paused-db");
        const std::string cmd = testenv::ScriptsDir() + "/db start --port 0 --fresh --dir '" + dir_ + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream pidFile(dir_ + "/ferretdb.pid"), uriFile(dir_ + "/uri");
        pidFile >> pid_;
        std::getline(uriFile, uri_);
        ASSERT_GT(pid_, 0);
        auto c = platform::mongo::Client::Connect(Context::Background(), uri_);
        ASSERT_TRUE(c.has_value()) << c.error().message;
        client_ = std::move(*c);
        database::client = client_.get();
    }
    static void TearDownTestSuite() {
        database::client = nullptr;
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        client_.reset();
        const std::string cmd = testenv::ScriptsDir() + "/db stop --dir '" + dir_ + "' >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        testenv::RemoveTree(dir_);
    }
    void TearDown() override {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    static platform::ContextPtr Long() {
        static const auto ctx = Context::WithTimeout(Context::Background(), 1h);
        return ctx.first;
    }

    static inline std::string dir_;
    static inline std::string uri_;
    static inline pid_t pid_ = 0;
    static inline std::unique_ptr<platform::mongo::Client> client_;
};

TEST_F(PausedServer, EveryOperationEndsAtItsDeadlineAndTheClientRecovers) {
    const std::string db = testenv::FreshDbName("paused");
    ::setenv("MONGO_DB", db.c_str(), 1);
    auto warm = repository::InsertUser(Long(), schema::User{"", "ann", "ann@example.com", "h"});
    ASSERT_TRUE(warm.has_value()) << warm.error().message;

    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    ASSERT_TRUE(WaitStopped(pid_)) << "the server (pid " << pid_ << ") did not stop";

    using Op = std::function<platform::Status(const platform::ContextPtr&)>;
    auto status = [](auto result) -> platform::Status {
        if (result) return {};
        return platform::Fail(result.error());
    };
    const struct {
        const char* name;
        Op op;
    } ops[] = {
        {"find", [&](const auto& ctx) { return status(repository::FindUser(ctx, "ann", "ann@example.com")); }},
        {"insert", [&](const auto& ctx) { return status(repository::InsertUser(ctx, schema::User{"", "bo", "bo@x", "h"})); }},
        {"ping", [&](const auto& ctx) { return client_->Ping(ctx); }},
        {"index", [&](const auto& ctx) { return status(database::Collection("users").CreateIndex(ctx, "email", true)); }},
    };
    for (auto budget : {1000ms, 300ms}) {
        for (const auto& o : ops) {
            auto [ctx, cancel] = Context::WithTimeout(Context::Background(), budget);
            const auto start = Clock::now();
            auto st = o.op(ctx);
            const auto took = Clock::now() - start;
            ASSERT_FALSE(st.has_value()) << o.name;
            EXPECT_EQ(st.error().message, "context deadline exceeded") << o.name;
            EXPECT_GE(took, budget) << o.name;
            EXPECT_LT(took, budget + kSlack) << o.name;
        }
    }

    // Index creation takes its own 5 seconds, whatever its caller has left.
    const auto start = Clock::now();
    auto indexed = database::CreateIndex("users", "email", true);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(indexed.has_value());
    EXPECT_EQ(indexed.error().message, "context deadline exceeded");
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 5s + kSlack);

    // First insertions into a database whose e-mail index is not yet made sure
    // of: they queue for that step, yet each still ends at its own deadline.
    const std::string fresh = testenv::FreshDbName("paused_fresh");
    ::setenv("MONGO_DB", fresh.c_str(), 1);
    {
        constexpr int kRacers = 3;
        std::vector<platform::Status> results(kRacers);
        std::vector<Clock::duration> took(kRacers);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRacers; ++i) {
            threads.emplace_back([&, i] {
                auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 1000ms);
                const auto t0 = Clock::now();
                auto r = repository::InsertUser(ctx, schema::User{"", "q", "q" + std::to_string(i) + "@x", "h"});
                took[i] = Clock::now() - t0;
                results[i] = r ? platform::Status{} : platform::Status(platform::Fail(r.error()));
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kRacers; ++i) {
            ASSERT_FALSE(results[i].has_value()) << i;
            EXPECT_EQ(results[i].error().message, "context deadline exceeded") << i;
            EXPECT_LT(took[i], 1000ms + kSlack) << i;
        }
    }
    ::setenv("MONGO_DB", db.c_str(), 1);

    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
    auto again = repository::FindUser(Long(), "ann", "ann@example.com");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->ID, warm->ID);
    // Nothing the paused server got was stored behind our back as a second "bo".
    auto bo = repository::FindUser(Long(), "bo", "bo@x");
    if (bo.has_value()) {
        // The insert may have reached the server's socket before the pause; if
        // it was applied, it was applied once.
        auto n = database::Collection("users").CountDocuments(Long(), [] {
            platform::mongo::Document f;
            f.AppendText("email", "bo@x");
            return f;
        }());
        ASSERT_TRUE(n.has_value());
        EXPECT_LE(*n, 1);
    } else {
        EXPECT_EQ(bo.error().message, "user not found");
    }
}

}  // namespace

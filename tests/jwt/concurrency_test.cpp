// Token checks from several threads while the public key file is being replaced:
// the parsed-key memo must never pair a key with bytes it did not come from.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "key/token.hpp"
#include "recording_writer.hpp"
#include "test_env.hpp"
#include "test_keys.hpp"

namespace {

TEST(TokenConcurrency, ChecksStayConsistentWhileTheKeyRotates) {
    testkeys::ScopedWorkDir dir(testenv::MakeTempDir("jwt-conc"));
    auto keyA = testkeys::Rsa(2048);
    auto keyB = testkeys::Rsa(2048);
    const std::string pemA = testkeys::PublicPem(keyA.get());
    const std::string pemB = testkeys::PublicPem(keyB.get());
    const std::string header = R"({"alg":"RS256","typ":"JWT"})";
    const std::string tokenA = testkeys::Token("RS256", header, R"({"username":"a"})", keyA.get());
    const std::string tokenB = testkeys::Token("RS256", header, R"({"username":"b"})", keyB.get());
    testkeys::WriteFile("public_key.pem", pemA);

    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<bool> rotating{true};
    std::atomic<int> unexpected{0}, passedA{0}, passedB{0};

    std::thread rotator([&] {
        for (int i = 0; rotating.load(); ++i) testkeys::ReplaceFile("public_key.pem", i % 2 ? pemA : pemB);
    });
    std::vector<std::thread> checkers;
    for (int t = 0; t < kThreads; ++t) {
        checkers.emplace_back([&, t] {
            auto reqA = testenv::MakeRequest("POST", "/auth/sign-in");
            reqA.GetHeader().Add("Autorization", "Bearer " + tokenA);
            auto reqB = testenv::MakeRequest("POST", "/auth/sign-in");
            reqB.GetHeader().Add("Autorization", "Bearer " + tokenB);
            for (int i = 0; i < kRounds; ++i) {
                auto& req = (i + t) % 2 ? reqA : reqB;
                auto st = key::ValidToken(req);
                if (st) {
                    ++(&req == &reqA ? passedA : passedB);
                } else if (st.error().What() != "invalid token") {
                    ++unexpected;  // a torn file or a mixed-up memo would show here
                }
            }
        });
    }
    for (auto& th : checkers) th.join();
    rotating = false;
    rotator.join();

    EXPECT_EQ(unexpected.load(), 0);
    // Checks kept passing while the file changed under them.
    EXPECT_GT(passedA.load() + passedB.load(), 0);

    testkeys::ReplaceFile("public_key.pem", pemB);
    auto req = testenv::MakeRequest("POST", "/");
    req.GetHeader().Add("Autorization", "Bearer " + tokenA);
    EXPECT_FALSE(key::ValidToken(req));
    req.GetHeader().Set("Autorization", "Bearer " + tokenB);
    EXPECT_TRUE(key::ValidToken(req));
}

}  // namespace

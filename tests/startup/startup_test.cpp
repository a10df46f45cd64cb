// Start-up failures that need no database.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "service_process.hpp"
#include "startup_expect.hpp"

namespace {

using namespace std::chrono_literals;
using testenv::ServiceOptions;
using testenv::ServiceProcess;

struct EnvFileCase {
    const char* name;
    std::optional<std::string> envFile;  // nullopt: no .env at all
};
void PrintTo(const EnvFileCase& c, std::ostream* os) { *os << c.name; }


class StartupEnvFile : public ::testing::TestWithParam<EnvFileCase> {};

TEST_P(StartupEnvFile, UnusableFileEndsStartUp) {
    ServiceOptions opts;
    opts.noEnvFile = !GetParam().envFile.has_value();
    opts.envFile = GetParam().envFile;
    ServiceProcess svc(opts);
    auto status = svc.WaitExit(20s);
    ASSERT_TRUE(status.has_value()) << svc.Describe();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(svc.Stdout(), startup::kClearScreen) << "nothing but the clear-screen bytes";
    EXPECT_TRUE(startup::OneFatalLine(svc.Stderr(), "Error to load .env file", false));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupEnvFile,
    ::testing::Values(EnvFileCase{"missing", std::nullopt},
                      EnvFileCase{"word_without_separator", "MONGO_DB=x\nWORD\n"},
                      EnvFileCase{"unclosed_quote", "MONGO_URI=\"mongodb://127.0.0.1:1/\n"},
                      EnvFileCase{"invalid_key", "MONGO-URI=x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadUriCase {
    const char* name;
    const char* envFile;
};
void PrintTo(const BadUriCase& c, std::ostream* os) { *os << c.name; }


class StartupBadUri : public ::testing::TestWithParam<BadUriCase> {};

// The connect step rejects the connection string before any server contact;
// a password in it must not be echoed.
TEST_P(StartupBadUri, ConnectionFails) {
    ServiceOptions opts;
    opts.envFile = GetParam().envFile;
    ServiceProcess svc(opts);
    auto status = svc.WaitExit(20s);
    ASSERT_TRUE(status.has_value()) << svc.Describe();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(svc.Stdout(), startup::kClearScreen);
    EXPECT_TRUE(startup::OneFatalLine(svc.Stderr(), "[MongoDB] Connection Failed: ", true));
    if (std::string(GetParam().envFile).find("Hunter2pw") != std::string::npos) {
        EXPECT_EQ(svc.Stderr().find("Hunter2pw"), std::string::npos) << svc.Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupBadUri,
    ::testing::Values(BadUriCase{"unset", "MONGO_DB=x\n"},
                      BadUriCase{"empty", "MONGO_URI=\nMONGO_DB=x\n"},
                      BadUriCase{"wrong_scheme", "MONGO_URI=http://user:Hunter2pw@127.0.0.1:1/\n"},
                      BadUriCase{"bad_port", "MONGO_URI=mongodb://user:Hunter2pw@127.0.0.1:99999/\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A well-formed string that points at no server: the ping gives up within the
// 10-second budget (the bound below only guards against a hang).
TEST(Startup, UnreachableServerFailsThePing) {
    ServiceOptions opts;
    opts.envFile = "MONGO_URI=mongodb://admin:Hunter2pw@127.0.0.1:1/?authSource=admin\nMONGO_DB=x\n";
    auto started = std::chrono::steady_clock::now();
    ServiceProcess svc(opts);
    auto status = svc.WaitExit(25s);
    ASSERT_TRUE(status.has_value()) << "still waiting after 25 s\n" << svc.Describe();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(svc.Stdout(), startup::kClearScreen);
    EXPECT_TRUE(startup::OneFatalLine(svc.Stderr(), "[MongoDB] Failed to ping the database: ", true));
    EXPECT_EQ(svc.Stderr().find("Hunter2pw"), std::string::npos) << svc.Stderr();
}

}  // namespace

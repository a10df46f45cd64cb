// Start-up against the test database: the success road, the environment's
// precedence over .env, and a listener that cannot bind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "http_client.hpp"
#include "service_process.hpp"
#include "startup_expect.hpp"

namespace {

using namespace std::chrono_literals;
using testenv::ServiceOptions;
using testenv::ServiceProcess;

struct GoodEnvCase {
    const char* name;
    std::string (*envFile)(const std::string& uri);
};
void PrintTo(const GoodEnvCase& c, std::ostream* os) { *os << c.name; }


class StartupSuccess : public ::testing::TestWithParam<GoodEnvCase> {};

// Both progress lines reach stdout while the service runs (flushed, not held
// until exit), and the service answers on port 3000.
TEST_P(StartupSuccess, PrintsBothLinesAndServes) {
    ServiceOptions opts;
    opts.envFile = GetParam().envFile(testenv::ServiceMongoUri());
    ServiceProcess svc(opts);
    ASSERT_TRUE(svc.WaitReady()) << svc.Describe();
    auto res = testenv::http::Get("/");
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(svc.Stdout(), startup::kSuccessStdout);
    EXPECT_EQ(svc.Stderr(), "");
    EXPECT_TRUE(svc.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupSuccess,
    ::testing::Values(
        GoodEnvCase{"plain", [](const std::string& uri) { return "MONGO_URI='" + uri + "'\nMONGO_DB=startup\n"; }},
        // export, ':' separator, CRLF, comments and a reference to an earlier value.
        GoodEnvCase{"export_colon_crlf_reference",
                    [](const std::string& uri) {
                        return "# local database\r\nexport BASE: '" + uri + "'\r\n" +
                               "export MONGO_URI: \"${BASE}\" # from above\r\nMONGO_DB : startup #name\r\nTRAILING";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrecedenceCase {
    const char* name;
    const char* envValue;  // MONGO_URI in the process environment
};
void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }


class StartupPrecedence : public ::testing::TestWithParam<PrecedenceCase> {};

// .env holds a working connection string, but the environment already has
// MONGO_URI (even empty), so .env must not replace it and the connect fails.
TEST_P(StartupPrecedence, EnvironmentValueIsKept) {
    ServiceOptions opts;
    opts.envFile = "MONGO_URI='" + testenv::ServiceMongoUri() + "'\nMONGO_DB=startup\n";
    opts.env = {{"MONGO_URI", GetParam().envValue}};
    ServiceProcess svc(opts);
    auto status = svc.WaitExit(20s);
    ASSERT_TRUE(status.has_value()) << svc.Describe();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(svc.Stdout(), startup::kClearScreen);
    EXPECT_TRUE(startup::OneFatalLine(svc.Stderr(), "[MongoDB] Connection Failed: ", true));
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupPrecedence,
                         ::testing::Values(PrecedenceCase{"empty", ""}, PrecedenceCase{"invalid", "not-a-uri"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Port 3000 is taken (inside this test's own network namespace): start-up
// succeeds up to the listener, whose error alone is the fatal line.
TEST(Startup, PortInUseEndsAfterBothLines) {
    testenv::EnterPrivateNetwork();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port 3000 busy before the test";
    ASSERT_EQ(::listen(fd, 1), 0);

    ServiceProcess svc;
    auto status = svc.WaitExit(20s);
    ::close(fd);
    ASSERT_TRUE(status.has_value()) << svc.Describe();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(svc.Stdout(), startup::kSuccessStdout);
    EXPECT_TRUE(startup::OneFatalLine(svc.Stderr(), "", true));
}

// Credentials in the connection string never reach the console, on success
// or when the server refuses them.
TEST(Startup, ConnectionStringPasswordNeverPrinted) {
    std::string uri = testenv::ServiceMongoUri();
    auto scheme = uri.find("://");
    ASSERT_NE(scheme, std::string::npos);
    uri.insert(scheme + 3, "someone:Hunter2pw@");
    ServiceOptions opts;
    opts.envFile = "MONGO_URI='" + uri + "'\nMONGO_DB=startup\n";
    ServiceProcess svc(opts);
    bool ready = svc.WaitReady();
    if (ready) {
        EXPECT_EQ(svc.Stdout(), startup::kSuccessStdout);
    }
    std::string all = svc.Stdout() + svc.Stderr();
    EXPECT_EQ(all.find("Hunter2pw"), std::string::npos) << all;
    EXPECT_EQ(all.find("someone"), std::string::npos) << all;
}

}  // namespace

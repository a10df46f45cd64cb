// The auth-token tool, run as a user would run it.
#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "key/token.hpp"
#include "recording_writer.hpp"
#include "test_env.hpp"
#include "test_keys.hpp"

namespace {

// status is the tool's exit code, or -1 when popen failed or the tool did not exit normally; out
// is everything it wrote to stdout.
struct Run {
    int status = -1;
    std::string out;
};

// Runs the tool in the working directory with `args`; stderr goes to /dev/null.
Run RunTool(const std::string& args) {
    // Only the binary path is single-quoted, so args is split by the shell: "a b" reaches the tool
    // as two arguments and "" as none.
    std::string cmd = std::string("'") + AUTH_TOKEN_BIN + "' " + args + " 2>/dev/null";
    Run r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(AuthTokenTool, PrintsAVerifiableTokenOrFailsWithItsExitStatus) {
    testkeys::ScopedWorkDir dir(testenv::MakeTempDir("jwt-tool"));
    auto rsa = testkeys::Rsa(2048);

    // The key files are not yet written in the new working directory, so the tool must exit with 1
    // and print nothing.
    auto missing = RunTool("someone");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");

    testkeys::WriteFile("private_key.pem", testkeys::TraditionalPrivatePem(rsa.get()));
    testkeys::WriteFile("public_key.pem", testkeys::PublicPem(rsa.get()));
    for (const char* wrong : {"", "a b"}) {
        auto r = RunTool(wrong);
        EXPECT_EQ(r.status, 2) << "args: " << wrong;
        EXPECT_EQ(r.out, "");
    }

    auto ok = RunTool("64b7f0c2a1d3e4f5a6b7c8d9");
    ASSERT_EQ(ok.status, 0);
    ASSERT_FALSE(ok.out.empty());
    EXPECT_EQ(ok.out.back(), '\n');
    // The token is the output minus its final newline; it must verify against the same RSA key and
    // pass key::ValidToken when sent as a Bearer value.
    std::string token = ok.out.substr(0, ok.out.size() - 1);
    EXPECT_TRUE(testkeys::VerifyRs256(token, rsa.get()));
    auto req = testenv::MakeRequest("POST", "/auth/sign-in");
    req.GetHeader().Add("Autorization", "Bearer " + token);
    EXPECT_TRUE(key::ValidToken(req));
}

}  // namespace

// The token check (key file read, memo comparison, verify) and token issue next
// to a bare RSA-2048 verify and sign with the key already in memory.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "key/token.hpp"
#include "platform/jwt/jwt.hpp"
#include "recording_writer.hpp"
#include "test_keys.hpp"

namespace {

struct Setup {
    testkeys::Pkey rsa = testkeys::Rsa(2048);
    std::string token;
    std::string signingInput;
    std::string signature;
    std::unique_ptr<testkeys::ScopedWorkDir> dir;

    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "jwt-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = std::make_unique<testkeys::ScopedWorkDir>(pattern);
        testkeys::WriteFile("private_key.pem", testkeys::TraditionalPrivatePem(rsa.get()));
        testkeys::WriteFile("public_key.pem", testkeys::PublicPem(rsa.get()));
        // No "exp", so the token stays valid however long the run takes.
        token = testkeys::Token("RS256", R"({"alg":"RS256","typ":"JWT"})", R"({"username":"64b7f0c2a1d3e4f5a6b7c8d9"})",
                                rsa.get());
        signingInput = token.substr(0, token.rfind('.'));
        signature = testkeys::SignBytes("RS256", signingInput, rsa.get());
    }
};

Setup& S() {
    static Setup s;
    return s;
}

void BM_ValidToken(benchmark::State& state) {
    auto req = testenv::MakeRequest("POST", "/auth/sign-in");
    req.GetHeader().Add("Autorization", "Bearer " + S().token);
    for (auto _ : state) {
        if (!key::ValidToken(req)) {
            state.SkipWithError("token refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareVerify(benchmark::State& state) {
    const auto& s = S();
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    for (auto _ : state) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        int ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, s.rsa.get()) == 1 &&
                 EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(s.signature.data()), s.signature.size(),
                                  reinterpret_cast<const unsigned char*>(s.signingInput.data()), s.signingInput.size()) == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
}

void BM_GenerateJWT(benchmark::State& state) {
    S();
    for (auto _ : state) {
        auto t = key::GenerateJWT("64b7f0c2a1d3e4f5a6b7c8d9");
        if (!t) {
            state.SkipWithError("issue failed");
            break;
        }
        benchmark::DoNotOptimize(t->data());
    }
}

void BM_BareSign(benchmark::State& state) {
    const auto& s = S();
    for (auto _ : state) benchmark::DoNotOptimize(testkeys::SignBytes("RS256", s.signingInput, s.rsa.get()).data());
}

BENCHMARK(BM_ValidToken)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_BareVerify)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_GenerateJWT)->Threads(1)->UseRealTime();
BENCHMARK(BM_BareSign)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

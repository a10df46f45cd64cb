// Token issue and check: which tokens are accepted, where the token is found in a
// request, and how the key files are read.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key/keys.hpp"
#include "key/token.hpp"
#include "platform/jwt/jwt.hpp"
#include "recording_writer.hpp"
#include "test_env.hpp"
#include "test_keys.hpp"

namespace {

using namespace std::string_literals;
using testkeys::B64Url;
using testkeys::Token;

constexpr std::int64_t T = 1'700'000'000;  // "now" of the acceptance table, a whole second

std::chrono::system_clock::time_point At(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

platform::http::Request WithHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    auto req = testenv::MakeRequest("POST", "/auth/sign-in");
    for (const auto& [name, value] : headers) req.GetHeader().Add(name, value);
    return req;
}

platform::http::Request Bearer(const std::string& token) { return WithHeaders({{"Autorization", "Bearer " + token}}); }

std::string Check(const std::string& token, double now = T) {
    auto st = key::ValidTokenAt(Bearer(token), At(now));
    return st ? "ok" : st.error().What();
}

struct Keys {
    testkeys::Pkey rsa = testkeys::Rsa(2048);
    testkeys::Pkey other = testkeys::Rsa(2048);
    testkeys::Pkey small = testkeys::Rsa(512);
    testkeys::Pkey ec = testkeys::Ec();
    std::string publicPem = testkeys::PublicPem(rsa.get());
};

// Keys are made once per process (RSA generation is slow); every test gets its
// own working directory holding the main pair.
class KeyFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!keys) keys = new Keys();
    }
    void SetUp() override {
        dir_.emplace(testenv::MakeTempDir("jwt-test"));
        testkeys::WriteFile("private_key.pem", testkeys::TraditionalPrivatePem(keys->rsa.get()));
        testkeys::WriteFile("public_key.pem", keys->publicPem);
    }
    void TearDown() override { dir_.reset(); }

    static Keys* keys;
    std::optional<testkeys::ScopedWorkDir> dir_;
};
Keys* KeyFiles::keys = nullptr;

std::string Claims(const std::string& members) { return "{" + members + "}"; }
const std::string kRs256 = R"({"alg":"RS256","typ":"JWT"})";
const std::string kLive = "\"exp\":" + std::to_string(T + 60);

// Sets the lowest of the unused bits of the segment's last character, which
// changes the text but not the decoded bytes.
std::string WithTrailingBits(std::string seg) {
    if (seg.size() % 4 == 0) throw std::logic_error("segment has no unused bits");
    static const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    auto v = alpha.find(seg.back());
    seg.back() = alpha[v | 1];
    return seg;
}

// The same segment written with the standard base64 characters "+" and "/".
std::string WithStandardAlphabet(std::string seg) {
    bool changed = false;
    for (char& c : seg) {
        if (c == '-' || c == '_') {
            c = c == '-' ? '+' : '/';
            changed = true;
        }
    }
    if (!changed) throw std::logic_error("segment has no '-' or '_' to swap");
    return seg;
}

struct AcceptCase {
    const char* name;
    std::function<std::string(const Keys&)> token;
    bool accepted;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class Acceptance : public KeyFiles, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Acceptance, FollowsTheRules) {
    const auto& c = GetParam();
    std::string token = c.token(*keys);
    EXPECT_EQ(Check(token), c.accepted ? "ok" : "invalid token") << token;
}

std::string rs(const Keys& k, const std::string& payload, const std::string& header = kRs256) {
    return Token("RS256", header, payload, k.rsa.get());
}

const AcceptCase kAcceptCases[] = {
    // Algorithms.
    {"rs256", [](const Keys& k) { return rs(k, Claims(kLive)); }, true},
    {"rs384_same_key", [](const Keys& k) { return Token("RS384", R"({"alg":"RS384"})", Claims(kLive), k.rsa.get()); }, true},
    {"rs512_same_key", [](const Keys& k) { return Token("RS512", R"({"alg":"RS512"})", Claims(kLive), k.rsa.get()); }, true},
    {"rs384_label_over_rs256_signature",
     [](const Keys& k) { return Token("RS256", R"({"alg":"RS384"})", Claims(kLive), k.rsa.get()); }, false},
    {"ps256", [](const Keys& k) { return Token("PS256", R"({"alg":"PS256"})", Claims(kLive), k.rsa.get()); }, false},
    {"hs256_public_pem_as_secret",
     [](const Keys& k) { return Token("HS256", R"({"alg":"HS256"})", Claims(kLive), nullptr, k.publicPem); }, false},
    {"es256", [](const Keys& k) { return Token("ES256", R"({"alg":"ES256"})", Claims(kLive), k.ec.get()); }, false},
    {"none", [](const Keys&) { return Token("none", R"({"alg":"none"})", Claims(kLive), nullptr); }, false},
    {"alg_unknown", [](const Keys& k) { return rs(k, Claims(kLive), R"({"alg":"RS257"})"); }, false},
    {"alg_lower_case", [](const Keys& k) { return rs(k, Claims(kLive), R"({"alg":"rs256"})"); }, false},
    {"alg_missing", [](const Keys& k) { return rs(k, Claims(kLive), R"({"typ":"JWT"})"); }, false},
    {"alg_not_a_string", [](const Keys& k) { return rs(k, Claims(kLive), R"({"alg":["RS256"]})"); }, false},
    {"alg_nested_only", [](const Keys& k) { return rs(k, Claims(kLive), R"({"x":{"alg":"RS256"}})"); }, false},
    {"other_header_members_ignored",
     [](const Keys& k) { return rs(k, Claims(kLive), R"({"typ":7,"alg":"RS256","kid":{"a":[1]}})"); }, true},
    {"other_key_signature", [](const Keys& k) { return Token("RS256", kRs256, Claims(kLive), k.other.get()); }, false},
    {"payload_changed_after_signing",
     [](const Keys& k) {
         std::string t = rs(k, Claims(kLive + R"(,"username":"a")"));
         auto d1 = t.find('.');
         auto d2 = t.find('.', d1 + 1);
         return t.substr(0, d1 + 1) + B64Url(Claims(kLive + R"(,"username":"b")")) + t.substr(d2);
     },
     false},
    // Header and payload JSON.
    {"header_array", [](const Keys& k) { return rs(k, Claims(kLive), R"(["alg","RS256"])"); }, false},
    {"header_null", [](const Keys& k) { return rs(k, Claims(kLive), "null"); }, false},
    {"header_not_json", [](const Keys& k) { return rs(k, Claims(kLive), R"({"alg":"RS256")"); }, false},
    {"payload_array", [](const Keys& k) { return rs(k, "[1]"); }, false},
    {"payload_string", [](const Keys& k) { return rs(k, "\"x\""); }, false},
    {"payload_number", [](const Keys& k) { return rs(k, "1"); }, false},
    {"payload_bool", [](const Keys& k) { return rs(k, "true"); }, false},
    {"payload_not_json", [](const Keys& k) { return rs(k, "exp=1"); }, false},
    {"payload_trailing_text", [](const Keys& k) { return rs(k, Claims(kLive) + "x"); }, false},
    {"payload_trailing_nul", [](const Keys& k) { return rs(k, Claims(kLive) + "\0"s); }, false},
    {"payload_surrounding_space", [](const Keys& k) { return rs(k, " \n" + Claims(kLive) + " "); }, true},
    {"payload_null_is_no_claims", [](const Keys& k) { return rs(k, "null"); }, true},
    {"payload_number_out_of_range", [](const Keys& k) { return rs(k, Claims(kLive + R"(,"n":1e400)")); }, false},
    // Segments and their encoding.
    {"two_segments", [](const Keys& k) { std::string t = rs(k, Claims(kLive)); return t.substr(0, t.rfind('.')); }, false},
    {"fourth_empty_segment", [](const Keys& k) { return rs(k, Claims(kLive)) + "."; }, false},
    {"pad_characters",
     [](const Keys& k) {
         std::string body = B64Url(Claims(kLive + R"(,"u":"abc")"));
         if (body.size() % 4 == 0) throw std::logic_error("needs a segment that pads");
         while (body.size() % 4) body += '=';
         return testkeys::SignSegments("RS256", B64Url(kRs256), body, k.rsa.get());
     },
     false},
    {"nonzero_trailing_bits",
     [](const Keys& k) {
         std::string head = WithTrailingBits(B64Url(R"({"alg":"RS256","typ":"JWT","a":12})"));
         return testkeys::SignSegments("RS256", head, B64Url(Claims(kLive)), k.rsa.get());
     },
     true},
    {"standard_alphabet",
     [](const Keys& k) {
         std::string body = WithStandardAlphabet(B64Url(Claims(kLive + R"(,"u":"???>>>")")));
         return testkeys::SignSegments("RS256", B64Url(kRs256), body, k.rsa.get());
     },
     false},
    {"signature_trailing_bits",
     [](const Keys& k) {
         std::string t = rs(k, Claims(kLive));
         auto d2 = t.rfind('.');
         return t.substr(0, d2 + 1) + WithTrailingBits(t.substr(d2 + 1));
     },
     true},
    {"signature_truncated",
     [](const Keys& k) { std::string t = rs(k, Claims(kLive)); return t.substr(0, t.size() - 4); }, false},
    // Time claims, "now" being T.
    {"exp_missing", [](const Keys& k) { return rs(k, Claims(R"("username":"u")")); }, true},
    {"exp_zero", [](const Keys& k) { return rs(k, Claims(R"("exp":0)")); }, true},
    {"exp_zero_float", [](const Keys& k) { return rs(k, Claims(R"("exp":0.0)")); }, true},
    {"exp_past", [](const Keys& k) { return rs(k, Claims("\"exp\":" + std::to_string(T - 1))); }, false},
    {"exp_now", [](const Keys& k) { return rs(k, Claims("\"exp\":" + std::to_string(T))); }, false},
    {"exp_next_second", [](const Keys& k) { return rs(k, Claims("\"exp\":" + std::to_string(T + 1))); }, true},
    {"exp_fraction_dropped", [](const Keys& k) { return rs(k, Claims("\"exp\":" + std::to_string(T) + ".9")); }, false},
    {"exp_negative", [](const Keys& k) { return rs(k, Claims(R"("exp":-5)")); }, false},
    {"exp_far_future", [](const Keys& k) { return rs(k, Claims(R"("exp":1e300)")); }, true},
    {"exp_string", [](const Keys& k) { return rs(k, Claims("\"exp\":\"" + std::to_string(T + 60) + "\"")); }, false},
    {"exp_null", [](const Keys& k) { return rs(k, Claims(R"("exp":null)")); }, false},
    {"exp_bool", [](const Keys& k) { return rs(k, Claims(R"("exp":true)")); }, false},
    {"exp_object", [](const Keys& k) { return rs(k, Claims(R"("exp":{"t":1})")); }, false},
    {"exp_repeated_last_wins", [](const Keys& k) { return rs(k, Claims(R"("exp":1,)" + kLive)); }, true},
    {"exp_repeated_last_wins_past", [](const Keys& k) { return rs(k, Claims(kLive + R"(,"exp":1)")); }, false},
    {"exp_nested_not_examined", [](const Keys& k) { return rs(k, Claims(R"("a":{"exp":1},"b":[{"exp":1}])")); }, true},
    {"nbf_future", [](const Keys& k) { return rs(k, Claims(kLive + ",\"nbf\":" + std::to_string(T + 1))); }, false},
    {"nbf_now", [](const Keys& k) { return rs(k, Claims(kLive + ",\"nbf\":" + std::to_string(T))); }, true},
    {"nbf_fraction_dropped", [](const Keys& k) { return rs(k, Claims(kLive + ",\"nbf\":" + std::to_string(T) + ".5")); }, true},
    {"nbf_zero", [](const Keys& k) { return rs(k, Claims(kLive + R"(,"nbf":0)")); }, true},
    {"nbf_string", [](const Keys& k) { return rs(k, Claims(kLive + R"(,"nbf":"1")")); }, false},
    {"iat_future_ignored", [](const Keys& k) { return rs(k, Claims(kLive + ",\"iat\":" + std::to_string(T + 1000))); }, true},
    {"other_claims_any_type", [](const Keys& k) { return rs(k, Claims(kLive + R"(,"aud":5,"iss":null,"sub":[])")); }, true},
};

INSTANTIATE_TEST_SUITE_P(Tokens, Acceptance, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A public key under 1024 bits never verifies, even with a matching signature.
TEST_F(KeyFiles, SmallPublicKeyNeverVerifies) {
    testkeys::WriteFile("public_key.pem", testkeys::PublicPem(keys->small.get()));
    EXPECT_EQ(Check(Token("RS256", kRs256, Claims(kLive), keys->small.get())), "invalid token");
}

TEST_F(KeyFiles, IssuedTokenHasTheExactFormAndLifetime) {
    auto token = key::GenerateJWTAt("a<b\"\xff", At(1000.7));
    ASSERT_TRUE(token) << token.error().What();
    auto d1 = token->find('.');
    auto d2 = token->find('.', d1 + 1);
    ASSERT_NE(d2, std::string::npos);
    EXPECT_EQ(token->substr(0, d1), B64Url(R"({"alg":"RS256","typ":"JWT"})"));
    EXPECT_EQ(token->substr(d1 + 1, d2 - d1 - 1), B64Url(R"({"exp":1120,"username":"a\u003cb\"\ufffd"})"));
    EXPECT_EQ(token->find('='), std::string::npos);
    EXPECT_TRUE(testkeys::VerifyRs256(*token, keys->rsa.get()));

    EXPECT_EQ(Check(*token, 1000.7), "ok");
    EXPECT_EQ(Check(*token, 1119.999), "ok");
    EXPECT_EQ(Check(*token, 1120.0), "invalid token");
}

TEST_F(KeyFiles, IssuedTokenPassesNow) {
    auto token = key::GenerateJWT("64b7f0c2a1d3e4f5a6b7c8d9");
    ASSERT_TRUE(token) << token.error().What();
    EXPECT_TRUE(key::ValidToken(Bearer(*token)));
}

// Where the token is looked for; "{T}" stands for a valid token.
struct HeaderCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool accepted;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TokenHeader : public KeyFiles, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(TokenHeader, FindsExactlyTheSecondWord) {
    std::string token = Token("RS256", kRs256, Claims(kLive), keys->rsa.get());
    auto headers = GetParam().headers;
    for (auto& [name, value] : headers)
        if (auto at = value.find("{T}"); at != std::string::npos) value.replace(at, 3, token);
    auto st = key::ValidTokenAt(WithHeaders(headers), At(T));
    if (GetParam().accepted) {
        EXPECT_TRUE(st) << st.error().What();
    } else {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().What(), "missing or malformed token");
    }
}

const HeaderCase kHeaderCases[] = {
    {"bearer", {{"Autorization", "Bearer {T}"}}, true},
    {"any_first_word", {{"Autorization", "whatever {T}"}}, true},
    {"empty_first_word", {{"Autorization", " {T}"}}, true},
    {"name_lower_case", {{"autorization", "Bearer {T}"}}, true},
    {"name_upper_case", {{"AUTORIZATION", "Bearer {T}"}}, true},
    {"correctly_spelt_name_only", {{"Authorization", "Bearer {T}"}}, false},
    {"no_header", {}, false},
    {"token_alone", {{"Autorization", "{T}"}}, false},
    {"two_spaces", {{"Autorization", "Bearer  {T}"}}, false},
    {"third_word", {{"Autorization", "Bearer {T} more"}}, false},
    {"trailing_space", {{"Autorization", "Bearer {T} "}}, false},
    {"empty_second_word", {{"Autorization", "Bearer "}}, false},
    {"tab_separator", {{"Autorization", "Bearer\t{T}"}}, false},
    {"first_of_two_used", {{"Autorization", "Bearer {T}"}, {"Autorization", "Bearer x"}}, true},
    {"first_of_two_malformed", {{"Autorization", "{T}"}, {"autorization", "Bearer {T}"}}, false},
};

INSTANTIATE_TEST_SUITE_P(Requests, TokenHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A token that fails only because of the second of two headers shows which one was read.
TEST_F(KeyFiles, OnlyTheFirstHeaderIsRead) {
    std::string good = Token("RS256", kRs256, Claims(kLive), keys->rsa.get());
    auto st = key::ValidTokenAt(WithHeaders({{"Autorization", "Bearer bad.to.ken"}, {"Autorization", "Bearer " + good}}), At(T));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().What(), "invalid token");
}

// What "public_key.pem" holds, and what a check with a valid token then gives.
struct PublicFileCase {
    const char* name;
    std::function<std::optional<std::string>(const Keys&)> contents;  // nullopt: no file
    std::string error;                                                  // "" : accepted
};
void PrintTo(const PublicFileCase& c, std::ostream* os) { *os << c.name; }

class PublicKeyFile : public KeyFiles, public ::testing::WithParamInterface<PublicFileCase> {};

TEST_P(PublicKeyFile, GivesTheLoaderOutcome) {
    std::filesystem::remove("public_key.pem");
    if (auto bytes = GetParam().contents(*keys)) testkeys::WriteFile("public_key.pem", *bytes);
    std::string token = Token("RS256", kRs256, Claims(kLive), keys->rsa.get());
    EXPECT_EQ(Check(token), GetParam().error.empty() ? "ok" : GetParam().error);
    // Without a token the file is never consulted.
    auto none = key::ValidTokenAt(WithHeaders({}), At(T));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().What(), "missing or malformed token");
}

const PublicFileCase kPublicFileCases[] = {
    {"valid", [](const Keys& k) { return k.publicPem; }, ""},
    {"missing", [](const Keys&) { return std::nullopt; }, "open public_key.pem: no such file or directory"},
    {"empty", [](const Keys&) { return ""s; }, "invalid public key data"},
    {"no_pem_block", [](const Keys&) { return "just text\n"s; }, "invalid public key data"},
    {"truncated", [](const Keys& k) { return k.publicPem.substr(0, k.publicPem.size() / 2); }, "invalid public key data"},
    {"text_around_and_second_block",
     [](const Keys& k) { return "comment\n" + k.publicPem + testkeys::PublicPem(k.other.get()); }, ""},
    {"other_label",
     [](const Keys& k) {
         std::string pem = k.publicPem;
         for (auto at = pem.find("PUBLIC KEY"); at != std::string::npos; at = pem.find("PUBLIC KEY", at + 1))
             pem.replace(at, 10, "STUFF");
         return pem;
     },
     ""},
    {"certificate", [](const Keys& k) { return testkeys::CertificatePem(k.rsa.get()); },
     "failed to parse the public key as a PKIX public key"},
    {"private_key_block", [](const Keys& k) { return testkeys::TraditionalPrivatePem(k.rsa.get()); },
     "failed to parse the public key as a PKIX public key"},
    {"ec_key", [](const Keys& k) { return testkeys::PublicPem(k.ec.get()); }, "public key is not an RSA key"},
    {"other_rsa_key", [](const Keys& k) { return testkeys::PublicPem(k.other.get()); }, "invalid token"},
};

INSTANTIATE_TEST_SUITE_P(Files, PublicKeyFile, ::testing::ValuesIn(kPublicFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What "private_key.pem" holds, and what issuing then gives.
struct PrivateFileCase {
    const char* name;
    std::function<std::optional<std::string>(const Keys&)> contents;
    std::string error;  // "" : a token that the main public key accepts
};
void PrintTo(const PrivateFileCase& c, std::ostream* os) { *os << c.name; }

class PrivateKeyFile : public KeyFiles, public ::testing::WithParamInterface<PrivateFileCase> {};

TEST_P(PrivateKeyFile, GivesTheLoaderOutcome) {
    std::filesystem::remove("private_key.pem");
    if (auto bytes = GetParam().contents(*keys)) testkeys::WriteFile("private_key.pem", *bytes);
    auto token = key::GenerateJWTAt("u", At(T));
    if (GetParam().error.empty()) {
        ASSERT_TRUE(token) << token.error().What();
        EXPECT_EQ(Check(*token), "ok");
    } else {
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().What(), GetParam().error);
    }
}

const PrivateFileCase kPrivateFileCases[] = {
    {"valid", [](const Keys& k) { return testkeys::TraditionalPrivatePem(k.rsa.get()); }, ""},
    {"missing", [](const Keys&) { return std::nullopt; }, "open private_key.pem: no such file or directory"},
    {"empty", [](const Keys&) { return ""s; }, "invalid private key data"},
    {"truncated",
     [](const Keys& k) { std::string p = testkeys::TraditionalPrivatePem(k.rsa.get()); return p.substr(0, p.size() / 2); },
     "invalid private key data"},
    {"second_block_ignored",
     [](const Keys& k) {
         return testkeys::TraditionalPrivatePem(k.rsa.get()) + testkeys::TraditionalPrivatePem(k.other.get());
     },
     ""},
    {"other_label_pkcs1_body",
     [](const Keys& k) {
         std::string pem = testkeys::TraditionalPrivatePem(k.rsa.get());
         for (auto at = pem.find("RSA PRIVATE KEY"); at != std::string::npos; at = pem.find("RSA PRIVATE KEY", at + 1))
             pem.replace(at, 15, "EC PRIVATE KEY");
         return pem;
     },
     ""},
    {"pkcs8", [](const Keys& k) { return testkeys::Pkcs8PrivatePem(k.rsa.get()); },
     "failed to parse the private key as a PKCS#1 RSA private key"},
    {"ec_key", [](const Keys& k) { return testkeys::TraditionalPrivatePem(k.ec.get()); },
     "failed to parse the private key as a PKCS#1 RSA private key"},
    {"public_key", [](const Keys& k) { return k.publicPem; },
     "failed to parse the private key as a PKCS#1 RSA private key"},
    {"key_under_1024_bits", [](const Keys& k) { return testkeys::TraditionalPrivatePem(k.small.get()); },
     "RSA key of 512 bits is too small for signing"},
};

INSTANTIATE_TEST_SUITE_P(Files, PrivateKeyFile, ::testing::ValuesIn(kPrivateFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parsed-key memo must never outlive the bytes it came from.
TEST_F(KeyFiles, ReplacedKeyFilesTakeEffectAtTheNextCall) {
    std::string byMain = Token("RS256", kRs256, Claims(kLive), keys->rsa.get());
    std::string byOther = Token("RS256", kRs256, Claims(kLive), keys->other.get());
    EXPECT_EQ(Check(byMain), "ok");
    testkeys::ReplaceFile("public_key.pem", testkeys::PublicPem(keys->other.get()));
    EXPECT_EQ(Check(byMain), "invalid token");
    EXPECT_EQ(Check(byOther), "ok");
    std::filesystem::remove("public_key.pem");
    EXPECT_EQ(Check(byOther), "open public_key.pem: no such file or directory");
    testkeys::WriteFile("public_key.pem", keys->publicPem);
    EXPECT_EQ(Check(byMain), "ok");

    testkeys::ReplaceFile("private_key.pem", testkeys::TraditionalPrivatePem(keys->other.get()));
    auto issued = key::GenerateJWTAt("u", At(T));
    ASSERT_TRUE(issued) << issued.error().What();
    EXPECT_TRUE(testkeys::VerifyRs256(*issued, keys->other.get()));
    EXPECT_FALSE(testkeys::VerifyRs256(*issued, keys->rsa.get()));
}

}  // namespace

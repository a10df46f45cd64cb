// What an attacker could learn or forge: secrets must never appear in anything
// the service answers or writes, and tokens whose algorithm is not RS256 with
// our key are refused whatever their signature.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_kit.hpp"
#include "raw_store.hpp"

namespace {

using namespace e2ekit;

std::string base64Url(std::string_view in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buf = 0;
    int bits = 0;
    for (unsigned char c : in) {
        buf = (buf << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(abc[(buf >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(abc[(buf << (6 - bits)) & 63]);
    return out;
}

std::string hmacSha256(const std::string& secret, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    return std::string(reinterpret_cast<char*>(mac), len);
}

// RSA signature of `data` with SHA-256 and the given padding.
std::string rsaSign(const std::string& privatePem, const std::string& data, int padding) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot read the private key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, padding) != 1)
        throw std::runtime_error("sign init failed");
    std::size_t len = 0;
    EVP_DigestSignUpdate(md.get(), data.data(), data.size());
    EVP_DigestSignFinal(md.get(), nullptr, &len);
    std::string sig(len, '\0');
    if (EVP_DigestSignFinal(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len) != 1)
        throw std::runtime_error("sign failed");
    sig.resize(len);
    return sig;
}

TEST(Security, ConfusedAlgorithmsAreRefusedEndToEnd) {
    Service svc;
    authtest::RawStore store(testenv::ServiceMongoUri(), svc.process->DbName());
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 100;
    const std::string claims = base64Url(json{{"exp", exp}, {"username", "operador"}}.dump());
    auto head = [](const char* alg) { return base64Url(json{{"alg", alg}, {"typ", "JWT"}}.dump()); };
    const std::string rsHead = head("RS256"), hsHead = head("HS256"), psHead = head("PS256"), noneHead = head("none");
    const std::string otherKeyDir = authtest::MakeKeyDir();
    const std::string otherPem = authtest::ReadFile(otherKeyDir + "/private_key.pem");
    testenv::RemoveTree(otherKeyDir);
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"HS256 keyed with the public key PEM",
         hsHead + "." + claims + "." + base64Url(hmacSha256(svc.publicPem, hsHead + "." + claims))},
        {"none, no signature", noneHead + "." + claims + "."},
        {"none, with the RS256 signature kept",
         noneHead + "." + claims + "." + base64Url(rsaSign(svc.privatePem, noneHead + "." + claims, RSA_PKCS1_PADDING))},
        {"PS256 by our own key",
         psHead + "." + claims + "." + base64Url(rsaSign(svc.privatePem, psHead + "." + claims, RSA_PKCS1_PSS_PADDING))},
        {"RS256 by another key",
         rsHead + "." + claims + "." + base64Url(rsaSign(otherPem, rsHead + "." + claims, RSA_PKCS1_PADDING))},
    };
    // The same claims signed properly pass, so the refusals are about the algorithm.
    const std::string good =
        rsHead + "." + claims + "." + base64Url(rsaSign(svc.privatePem, rsHead + "." + claims, RSA_PKCS1_PADDING));
    auto goodRes = th::Post("/auth/sign-up", Creds("genuino", "genuino@example.com", "Secreto1!"),
                            {{"Autorization", "Bearer " + good}});
    ASSERT_TRUE(goodRes);
    EXPECT_EQ(goodRes->status, 200) << goodRes->body;

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* path : {"/auth/sign-up", "/auth/sign-in"}) {
            const std::string email = "confuso" + std::to_string(n++) + "@example.com";
            auto res = th::Post(path, Creds("confuso", email, "Secreto1!"), {{"Autorization", "Bearer " + c.token}});
            ASSERT_TRUE(res) << res.error().message;
            EXPECT_EQ(res->status, 401) << path;
            EXPECT_EQ(res->body, "{\"status\":401,\"error\":\"Unauthorized\"}\n");
            EXPECT_TRUE(store.UsersWithEmail(email).empty());
        }
    }
}

// Every route and refusal is exercised with known secrets, then everything the
// service answered and wrote to its console is searched for them.
TEST(Security, NoPasswordHashOrKeyMaterialInAnswersOrOutput) {
    Service svc;
    authtest::RawStore store(testenv::ServiceMongoUri(), svc.process->DbName());
    const std::string password = "Zq7!unico-Secreto-91";
    const std::string wrongPassword = "Zq7!errado-Secreto-37";
    const std::string rulePassword = "sinmayusculas-123";  // breaks a password rule
    std::ostringstream seen;
    auto record = [&](const platform::Result<th::Response>& res) {
        ASSERT_TRUE(res) << res.error().message;
        seen << res->status << ' ' << res->reason << '\n';
        for (const auto& [k, v] : res->headers) seen << k << ": " << v << '\n';
        seen << res->body << '\n';
    };
    const auto auth = svc.Auth();
    const th::Headers badToken = {{"Autorization", "Bearer " + svc.token + "x"}};
    record(th::Get("/"));
    record(th::Get("/nada"));
    record(th::Get("/auth/sign-in"));
    record(th::Get("/auth/sign-in/"));
    record(th::Send("OPTIONS /auth/sign-in HTTP/1.1\r\nHost: x\r\nOrigin: http://o\r\nAccess-Control-Request-Method: POST\r\n"
                    "Access-Control-Request-Headers: autorization\r\n\r\n"));
    record(th::Post("/auth/sign-up", Creds("secreto", "secreto@example.com", password), auth));
    record(th::Post("/auth/sign-up", Creds("secreto", "secreto@example.com", password), auth));  // duplicate
    record(th::Post("/auth/sign-up", Creds("secreto2", "secreto2@example.com", rulePassword), auth));
    record(th::Post("/auth/sign-up", Creds("secreto3", "secreto3@example.com", password + std::string(80, 'x')), auth));
    record(th::Post("/auth/sign-in", Creds("secreto", "secreto@example.com", password), auth));
    record(th::Post("/auth/sign-in", Creds("secreto", "secreto@example.com", wrongPassword), auth));
    record(th::Post("/auth/sign-in", Creds("nadie", "nadie@example.com", password), auth));
    record(th::Post("/auth/sign-in", Creds("secreto", "secreto@example.com", password), badToken));
    record(th::Post("/auth/sign-in", "{\"password\":\"" + password + "\",", auth));  // cut-off JSON
    record(th::Post("/auth/sign-in", "{\"password\":" + password + "}", auth));      // unquoted
    record(th::Post("/auth/sign-in", "{\"username\":\"secreto\",\"password\":{\"x\":\"" + password + "\"}}", auth));

    auto stored = store.UsersWithEmail("secreto@example.com");
    ASSERT_EQ(stored.size(), 1u);
    const std::string hash = stored[0]["password"].get<std::string>();
    ASSERT_EQ(hash.substr(0, 4), "$2a$");
    svc.process->Stop();
    const std::string everything = seen.str() + "\n" + svc.process->Stdout() + "\n" + svc.process->Stderr();

    std::vector<std::pair<std::string, std::string>> secrets = {
        {"password", password},
        {"wrong password", wrongPassword},
        {"rule-breaking password", rulePassword},
        {"stored hash", hash},
        {"hash salt", hash.substr(7, 22)},
        {"bcrypt marker", "$2a$"},
        {"PEM marker", "-----BEGIN"},
        {"PEM marker", "PRIVATE KEY"},
    };
    // Every full base-64 line of both key files.
    for (const std::string* pem : {&svc.privatePem, &svc.publicPem}) {
        std::istringstream lines(*pem);
        for (std::string line; std::getline(lines, line);)
            if (line.size() >= 40 && line.find("-----") == std::string::npos) secrets.emplace_back("key line", line);
    }
    for (const auto& [what, secret] : secrets) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << what << " found in the service's answers or output";
    }
    // The scan saw real traffic: the successful sign-up and sign-in are in it.
    EXPECT_NE(everything.find("Sign up successful"), std::string::npos);
    EXPECT_NE(everything.find("Sign in successful"), std::string::npos);
}

}  // namespace

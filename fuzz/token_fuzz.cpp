// Token checking on a fixed key pair: whatever the "Autorization" header holds,
// ValidToken must neither crash nor accept a token whose RS256 signature does
// not verify under the key (checked here independently with OpenSSL). A second
// mode feeds the bytes as the public key file itself. Only the public half is
// kept here; the seed tokens were signed once, offline, with its private half.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "key/token.hpp"
#include "platform/http/request.hpp"

namespace {

constexpr const char* kPublicPem = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqgWE7O0Qw6vxlWBMxQr3
agRxeBro6gzgRkuX49t7Dzvv/1Tn04Q6SEQK1TwsQovNp7DtuIR8RHGuE5/3AnnW
ImcGIrWhqOCBK6Gh4fsUgRcSwe8bQdSJfd6EzAwpOznr9DRJObiKoWH9s6CebE4T
CkYrEPSgLeTCH5CNL2tTE3/Kkk1Jjas6dKE5+KPzgd/yD0g4hoOiaAdkF+1EnU3W
1YXdWxxtsSO7cpPBGxFuSuoORbeqDGE/pfY7/0+o0CWbELAk1axamYtD6rUFEEHI
k05rpy0LkDgPjq9EycccL9kT3ISbfURx2ynwiY30OpRf6uuC4Ctk+AMCmird19vW
IwIDAQAB
-----END PUBLIC KEY-----
)";

// The seed tokens expire after this instant.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

void writeFile(const char* name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool decodeBase64Url(std::string_view in, std::string& out) {
    out.clear();
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A'
              : c >= 'a' && c <= 'z' ? c - 'a' + 26
              : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '-'             ? 62
              : c == '_'             ? 63
                                     : -1;
        if (v < 0) return false;
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buf >> bits) & 0xFF));
        }
    }
    return true;
}

// Does "header.payload.signature" carry a valid RS256 signature of ours?
bool signatureVerifies(std::string_view token) {
    std::size_t d1 = token.find('.');
    std::size_t d2 = token.rfind('.');
    if (d1 == std::string_view::npos || d1 == d2) return false;
    std::string sig;
    if (!decodeBase64Url(token.substr(d2 + 1), sig)) return false;
    BIO* bio = BIO_new_mem_buf(kPublicPem, -1);
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::string_view signedPart = token.substr(0, d2);
    bool ok = key != nullptr && md != nullptr &&
              EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A directory of its own, so that no real key file is ever overwritten.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/token-fuzz.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
    writeFile("public_key.pem", kPublicPem);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (mode % 8 == 7) {
        // The bytes as the public key file: refused or accepted, never a crash.
        writeFile("public_key.pem", rest);
        platform::http::Request req;
        req.GetHeader().Add("Autorization", "Bearer a.b.c");
        (void)key::ValidTokenAt(req, kNow);
        writeFile("public_key.pem", kPublicPem);
        return 0;
    }

    platform::http::Request req;
    req.GetHeader().Add("Autorization", rest);
    auto status = key::ValidTokenAt(req, kNow);
    if (status) {
        // Accepted: exactly two words, and the second one truly signed by us.
        std::size_t sp = rest.find(' ');
        if (sp == std::string_view::npos) std::abort();
        std::string_view token = rest.substr(sp + 1);
        if (token.find(' ') != std::string_view::npos) std::abort();
        if (!signatureVerifies(token)) std::abort();
    } else if (status.error().message.empty()) {
        std::abort();
    }
    return 0;
}

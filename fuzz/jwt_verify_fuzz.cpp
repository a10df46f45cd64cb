// Any token text must be accepted or refused, never crash or leak. The first
// byte picks the shape: the input as a whole token, or the input split into a
// header and a payload that are then signed with a real key, so that the claim
// tests behind the signature are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "platform/jwt/jwt.hpp"

namespace {

EVP_PKEY* fuzzKey() {
    // 1024 bits: the smallest key the layer takes, to keep signing cheap.
    static EVP_PKEY* key = EVP_RSA_gen(1024);
    return key;
}

platform::Result<platform::jwt::Key> selectKey(platform::jwt::Method m) {
    if (!platform::jwt::IsPkcs1(m)) return platform::Fail("unexpected signing method");
    EVP_PKEY* k = fuzzKey();
    EVP_PKEY_up_ref(k);
    return platform::jwt::AdoptKey(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !fuzzKey()) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Encoding then decoding gives the bytes back.
    auto back = platform::jwt::Base64UrlDecode(platform::jwt::Base64UrlEncode(in));
    if (!back || *back != in) std::abort();
    (void)platform::jwt::Base64UrlDecode(in);

    if (data[0] & 1) {
        (void)platform::jwt::Verify(in, selectKey, 1.7e9);
        return 0;
    }
    auto cut = in.find('\n');
    std::string_view header = cut == std::string_view::npos ? R"({"alg":"RS256"})" : in.substr(0, cut);
    std::string_view payload = cut == std::string_view::npos ? in : in.substr(cut + 1);
    auto token = platform::jwt::Sign(header, payload, platform::jwt::Method::RS256, fuzzKey());
    if (!token) std::abort();  // a 1024-bit RSA key always signs
    (void)platform::jwt::Verify(*token, selectKey, 1.7e9);
    return 0;
}

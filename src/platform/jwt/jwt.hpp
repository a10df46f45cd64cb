#pragma once
// A small JWS compact-serialisation layer over OpenSSL: base64url, RSASSA-PKCS1-v1_5
// signing and verification, and the header/claims tests a bearer-token check needs.
// It knows nothing of files, requests or users.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "platform/error.hpp"

namespace platform::jwt {

// A parsed key, shared read-only between threads (OpenSSL allows concurrent use of
// an EVP_PKEY that nobody modifies).
using Key = std::shared_ptr<EVP_PKEY>;
// Takes ownership of `raw` (may be null: gives an empty Key).
Key AdoptKey(EVP_PKEY* raw);

// base64url without pad characters.
std::string Base64UrlEncode(std::string_view bytes);
// base64url without pad characters. Lenient about the unused low bits of the
// last character (they need not be zero); a pad character, any character outside
// the alphabet, or a length that cannot come from encoding fails.
Result<std::string> Base64UrlDecode(std::string_view text);

// Every "alg" name a token may carry; the check refuses a token naming anything else.
enum class Method { ES256, ES384, ES512, EdDSA, HS256, HS384, HS512, None, RS256, RS384, RS512, PS256, PS384, PS512 };
std::optional<Method> MethodByName(std::string_view name);
// RS256, RS384 and RS512: the PKCS#1 v1.5 family, the only one this layer signs and verifies.
bool IsPkcs1(Method m) noexcept;

// `headerJson` and `payloadJson` base64url-encoded and joined by ".", then "." and
// the signature made with `key` under `m` (RS256/RS384/RS512). Keys under 1024 bits
// are refused.
Result<std::string> Sign(std::string_view headerJson, std::string_view payloadJson, Method m, EVP_PKEY* key);

// Chooses the verification key once the token's method is known; an error
// refuses the token.
using KeyFunc = std::function<Result<Key>(Method)>;

// Checks a compact token: three segments; header a JSON object with a known
// "alg"; payload a JSON object (or null, read as no claims); signature verified
// with the key that `keyFunc` gives; then "exp" and "nbf" (numbers, fractions
// dropped, 0 meaning absent, any other JSON type refused) against `nowSeconds`
// (seconds since the epoch, with fraction) with no leeway. Stops at the first
// failure; the error texts say which test failed and are for logs and tests only.
Status Verify(std::string_view token, const KeyFunc& keyFunc, double nowSeconds);

}  // namespace platform::jwt

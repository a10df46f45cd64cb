/*
 * Issues and checks RS256 bearer tokens. GenerateJWTAt signs an expiry and a user name with the
 * private key. ValidTokenAt takes the token from the request header, loads the public key and
 * hands both to Verify. The untimed entry points pass the system clock's current time, so the At
 * variants let tests fix the clock. Both keys go through the key loader on every call.
 */
#include "key/token.hpp"

#include <cmath>

#include "key/keys.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/jwt/jwt.hpp"

namespace key {
namespace {

constexpr std::int64_t kTokenLifetimeSeconds = 120;
constexpr std::string_view kTokenHeader = "Autorization";

double unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

platform::Result<std::string> GenerateJWT(std::string_view username) {
    return GenerateJWTAt(username, std::chrono::system_clock::now());
}

platform::Result<std::string> GenerateJWTAt(std::string_view username, std::chrono::system_clock::time_point now) {
    auto priv = loadPrivateKey();
    if (!priv) return platform::Fail(priv.error());

    // The expiry is rounded down to a whole second: now at 1000.7 s gives exp 1120.
    auto expires = std::chrono::floor<std::chrono::seconds>(now + std::chrono::seconds(kTokenLifetimeSeconds));
    platform::json::Object claims;
    claims.emplace("exp", static_cast<std::int64_t>(expires.time_since_epoch().count()));
    claims.emplace("username", std::string(username));
    platform::json::Object header;
    header.emplace("alg", "RS256");
    header.emplace("typ", "JWT");

    return platform::jwt::Sign(platform::json::Marshal(header), platform::json::Marshal(claims),
                               platform::jwt::Method::RS256, priv->get());
}

std::string getToken(const platform::http::Request& r) {
    const auto& header = r.GetHeader();
    if (!header.Has(kTokenHeader)) return {};
    std::string_view value = header.Get(kTokenHeader);
    auto space = value.find(' ');
    // Exactly two pieces: one space, and only one.
    if (space == std::string_view::npos || value.find(' ', space + 1) != std::string_view::npos) return {};
    // For "Bearer abc" the space is at 5 and "abc" is returned; the first word itself is never
    // checked.
    return std::string(value.substr(space + 1));
}

platform::Status ValidToken(const platform::http::Request& req) {
    return ValidTokenAt(req, std::chrono::system_clock::now());
}

platform::Status ValidTokenAt(const platform::http::Request& req, std::chrono::system_clock::time_point now) {
    std::string token = getToken(req);
    if (token.empty()) return platform::Fail("missing or malformed token");

    // The key is loaded before the token is looked at, so a key problem is
    // reported as such whatever the token.
    auto pub = loadPublicKey();
    if (!pub) return platform::Fail(pub.error());

    // Verify asks for a key by the token's declared method; only methods IsPkcs1 accepts get the
    // public key, and any other method is refused.
    auto selectKey = [&pub](platform::jwt::Method m) -> platform::Result<platform::jwt::Key> {
        if (!platform::jwt::IsPkcs1(m)) return platform::Fail("unexpected signing method");
        return *pub;
    };
    // The time goes in as fractional seconds since the epoch, for example 1000.7, for Verify's
    // time checks.
    if (!platform::jwt::Verify(token, selectKey, unixSeconds(now))) return platform::Fail("invalid token");
    return {};
}

}  // namespace key

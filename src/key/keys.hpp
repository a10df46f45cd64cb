#pragma once
// The RSA key pair, read from "private_key.pem" and "public_key.pem" in the
// working directory on every call, so that a replaced or removed file takes
// effect at once. A parsed key is reused only while the file holds exactly the
// bytes it was parsed from.
#include "platform/error.hpp"
#include "platform/jwt/jwt.hpp"

namespace key {

// The first PEM block of "private_key.pem" (any label, headers ignored) parsed
// as a PKCS#1 RSA private key.
platform::Result<platform::jwt::Key> loadPrivateKey();

// The first PEM block of "public_key.pem" (any label, headers ignored) parsed as
// a PKIX public key, which must be an RSA key.
platform::Result<platform::jwt::Key> loadPublicKey();

}  // namespace key

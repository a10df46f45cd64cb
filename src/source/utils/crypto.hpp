#pragma once
// Password hashing with bcrypt: what sign-up stores and what sign-in checks.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace utils {

// Work factor of new hashes: 2^10 rounds of key expansion.
inline constexpr int kBcryptCost = 10;
// bcrypt reads at most this many bytes of a password.
inline constexpr std::size_t kBcryptMaxPassword = 72;

// A new "$2a$10$<salt><hash>" text (60 characters) for `password`, salted with
// 16 bytes from the system's secure random source. Refuses a password longer
// than 72 bytes ("bcrypt: password length exceeds 72 bytes") and one holding a
// NUL byte, which the hashing library would silently cut the password at.
platform::Result<std::string> EncryptPassword(std::string_view password);

// Whether `plainPassword` matches the stored text `hashedPassword`. Stored texts
// of version 2, 2a, 2b and 2y and cost 4 to 31 are checked with their own cost
// and salt; anything malformed is simply no match. Only the first 72 bytes of
// the password count.
bool CheckPassword(std::string_view hashedPassword, std::string_view plainPassword);

// The pieces of a stored bcrypt text, viewing into it.
struct BcryptText {
    char minor = 0;         // 'a', 'b', 'y', or 0 for the bare "$2$" form
    int cost = 0;           // 4..31
    std::string_view salt;  // 22 characters of bcrypt's base-64 alphabet
    std::string_view hash;  // 31 characters of bcrypt's base-64 alphabet
};

// Splits a stored text into its pieces; nullopt when it is not a well-formed
// bcrypt text.
std::optional<BcryptText> ParseBcryptText(std::string_view stored);

}  // namespace utils

#pragma once
// Sign-up and sign-in: the work behind the two endpoints, without HTTP.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/error.hpp"

namespace auth {

// Every operation gets this long from its start, hashing included; an earlier
// deadline or a cancellation of the caller's context still applies.
inline constexpr std::chrono::seconds kOperationTimeout{5};

// Stateless: every call stands alone.
class AuthService {
public:
    // The token for the user with this user name and e-mail address whose
    // password matches; errors "user not found", "invalid password", the token
    // issuer's and the database's errors.
    platform::Result<std::string> signIn(const platform::ContextPtr& ctx, std::string_view username,
                                         std::string_view email, std::string_view password) const;

    // Stores a new user with a bcrypt hash of the password and gives its
    // identifier; errors from hashing, "user already exists", the unique e-mail
    // index ("email already exists") and the database.
    platform::Result<std::string> signUp(const platform::ContextPtr& ctx, std::string_view username,
                                         std::string_view email, std::string_view password) const;
};

}  // namespace auth

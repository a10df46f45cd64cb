#pragma once
// The credentials record that both sign-in and sign-up receive, what it declares
// to the JSON reader and the record validator, and its own rules.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/validator/rules.hpp"
#include "platform/validator/validator.hpp"

namespace auth {

struct AuthDTO {
    std::string Username;
    std::string Email;
    std::string Password;

    // 5 to 50 bytes (not characters).
    platform::Status ValidUsername() const;
    // At least 8 bytes, one of the 26 ASCII specials, one ASCII digit, one ASCII capital.
    platform::Status ValidPassword() const;

    // The name the reader and the validator give the record in their texts.
    static constexpr std::string_view TypeName = "AuthDTO";
    // Where each JSON key goes.
    std::array<platform::json::TextField, 3> JsonFields();
    // The declared checks, in field order.
    std::array<platform::validator::Field, 3> Checks() const;
    // The record's "Valid" operations.
    static std::span<const platform::validator::NamedRule<AuthDTO>> Rules();
};

}  // namespace auth

/*
 * Gives AuthDTO its contract with the JSON reader and the record validator: which JSON key fills
 * which field, the declared Required and Email checks, and the two "Valid" rules that the
 * validation middleware runs after those checks. Each rule reports only its first unmet
 * requirement.
 */
#include "source/auth/auth_validator.hpp"

namespace auth {

namespace {

using platform::validator::Check;

constexpr Check kRequired[] = {Check::Required};
constexpr Check kRequiredEmail[] = {Check::Required, Check::Email};

constexpr std::string_view kSpecials = "!@#$%^&*()_+-=[]{}|;:,.<>?";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool containsAny(std::string_view text, std::string_view set) {
    return text.find_first_of(set) != std::string_view::npos;
}

}  // namespace

platform::Status AuthDTO::ValidUsername() const {
    // Counts bytes: "peña" has four letters but five bytes, so it passes.
    if (Username.size() < 5 || Username.size() > 50) {
        return platform::Fail("el nombre de usuario debe tener entre 5 y 50 caracteres");
    }
    return {};
}

platform::Status AuthDTO::ValidPassword() const {
    if (Password.size() < 8) return platform::Fail("la contraseña debe tener al menos 8 caracteres");
    // Checked in order, so "abcdefgh" fails on the special character and never reaches the digit
    // or capital test.
    if (!containsAny(Password, kSpecials)) {
        return platform::Fail("la contraseña debe contener al menos un carácter especial");
    }
    if (!containsAny(Password, kDigits)) return platform::Fail("la contraseña debe contener al menos un número");
    if (!containsAny(Password, kCapitals)) {
        return platform::Fail("la contraseña debe contener al menos una letra mayúscula");
    }
    return {};
}

std::array<platform::json::TextField, 3> AuthDTO::JsonFields() {
    return {{{"username", &Username}, {"email", &Email}, {"password", &Password}}};
}

std::array<platform::validator::Field, 3> AuthDTO::Checks() const {
    return {{{"Username", Username, kRequired}, {"Email", Email, kRequiredEmail}, {"Password", Password, kRequired}}};
}

std::span<const platform::validator::NamedRule<AuthDTO>> AuthDTO::Rules() {
    using platform::validator::MakeRule;
    static const platform::validator::NamedRule<AuthDTO> rules[] = {
        MakeRule("ValidUsername", &AuthDTO::ValidUsername),
        MakeRule("ValidPassword", &AuthDTO::ValidPassword),
    };
    // The span views the static array, so it stays valid after the call returns.
    return rules;
}

}  // namespace auth

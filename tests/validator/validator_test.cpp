/*
 * Checks the text Validate::Struct returns for a three-field form: one line per failing field, in
 * field order, naming only the first check that failed, joined by line feeds with none at the end.
 * The helper run builds the fields and turns success into the marker "<ok>".
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/validator/validator.hpp"

using platform::validator::Check;
using platform::validator::Field;
using platform::validator::Validate;

namespace {

constexpr Check kRequired[] = {Check::Required};
// Required comes first, so an empty address reports 'required' and never also 'email'.
constexpr Check kRequiredEmail[] = {Check::Required, Check::Email};

std::string run(std::string_view user, std::string_view email, std::string_view password) {
    std::array<Field, 3> fields{{{"Username", user, kRequired}, {"Email", email, kRequiredEmail}, {"Password", password, kRequired}}};
    auto r = Validate{}.Struct("AuthDTO", fields);
    // The marker cannot be mistaken for a real message, whose lines all start with "Key:".
    return r ? "<ok>" : r.error().message;
}

// Expected lines follow the pattern Key: '<struct>.<field>' Error:Field validation for '<field>'
// failed on the '<tag>' tag.
const std::string kUserLine = "Key: 'AuthDTO.Username' Error:Field validation for 'Username' failed on the 'required' tag";
const std::string kEmailRequired = "Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'required' tag";
const std::string kEmailBad = "Key: 'AuthDTO.Email' Error:Field validation for 'Email' failed on the 'email' tag";
const std::string kPasswordLine = "Key: 'AuthDTO.Password' Error:Field validation for 'Password' failed on the 'required' tag";

TEST(Validator, ReportsEachFailingFieldInFieldOrderWithItsFirstFailingCheck) {
    struct Case {
        std::string_view user, email, password;
        std::string want;
    };
    const Case cases[] = {
        {"", "", "", kUserLine + "\n" + kEmailRequired + "\n" + kPasswordLine},
        {"", "not-an-address", "pw", kUserLine + "\n" + kEmailBad},
        {"ana", "", "pw", kEmailRequired},  // an empty address fails "required" only
        {"ana", "a@b.co", "", kPasswordLine},
        {"ana", "a@b", "", kEmailBad + "\n" + kPasswordLine},
        {"     ", "a@b.co", " ", "<ok>"},  // white space alone is not empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.user, c.email, c.password), c.want) << c.user << "|" << c.email << "|" << c.password;
    }
}

TEST(Validator, TextHasNoTrailingLineFeed) {
    std::string text = run("", "", "");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
}

TEST(Validator, NoDeclaredChecksMeansNoFailure) {
    std::array<Field, 1> fields{{{"Anything", "", {}}}};
    EXPECT_TRUE(Validate{}.Struct("T", fields));
}

}  // namespace

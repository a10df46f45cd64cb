/*
 * Tests the email validator from three sides: two parameterised tables list addresses IsEmail must
 * accept and reject, one table pins where the bare address grammar (ParseAddress) and the narrower
 * shape check (HasEmailShape) differ, and one test feeds very long inputs that must still be
 * decided. Each assertion streams its input, so a failing case names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/validator/email.hpp"

using platform::validator::HasEmailShape;
using platform::validator::IsEmail;
using platform::validator::ParseAddress;

namespace {

using namespace std::string_literals;

class EmailAccepted : public testing::TestWithParam<std::string> {};
TEST_P(EmailAccepted, Passes) { EXPECT_TRUE(IsEmail(GetParam())) << GetParam(); }
// The domain literal is split in two because a hex escape takes in every hex digit after it;
// written as one literal, the 'a' after the last escape would join that escape.
INSTANTIATE_TEST_SUITE_P(
    Table, EmailAccepted,
    testing::Values("user@example.com", "first+tag@example.com", "o'brien@example.com", "first.middle.last@example.com",
                    "John.DOE@Example.COM", "user@example.c", "user@1mail.example.com", "user@a.b",
                    "se\xc3\xb1or@example.com", "user@espa\xc3\xb1" "a.es", "user@example.\xc3\xb1",
                    "!#$%&'*+-/=?^_`{|}~@example.com", "user@sub-domain.example.com", "user@a~b.example.com",
                    "\"john doe\"@example.com", "\"a@b\"@example.com", "\"quote\\\"inside\"@example.com",
                    "\"\"@example.com", "u@x.yz"));

// Rejections cover single-label and IP domains, display-name and angle forms, surrounding or inner
// spaces, leading, trailing or doubled dots, hyphens at a label edge, comments and unbalanced
// quotes.
class EmailRejected : public testing::TestWithParam<std::string> {};
TEST_P(EmailRejected, Fails) { EXPECT_FALSE(IsEmail(GetParam())) << GetParam(); }
// The last entry has the s suffix so the embedded NUL stays in the std::string; as a plain literal
// it would end at the NUL and test only "user".
INSTANTIATE_TEST_SUITE_P(
    Table, EmailRejected,
    testing::Values("user@localhost", "user@example.c0m1", "user@example.1com", "user@192.168.0.1", "user@[192.168.0.1]",
                    "John <john@example.com>", "<john@example.com>", " user@example.com", "user@example.com ",
                    "us er@example.com", "user @example.com", ".user@example.com", "user.@example.com",
                    "us..er@example.com", "user@-example.com", "user@example-.com", "user@exa_mple.com",
                    "user@example.com.", "user@example..com", "@example.com", "user@", "@", "", "user",
                    "user(comment)@example.com", "user@example.com (comment)", "a@b@example.com",
                    "user@.example.com", "user@example.com..", "\"unclosed@example.com", "\"a\"b@example.com",
                    // Non-ASCII outside the extended ranges, and invalid UTF-8.
                    "\xef\xbf\xbe@example.com", "user@example.\xf0\x9f\x98\x80", "us\xffr@example.com",
                    "\"\xef\xb7\x90\"@example.com", "user\0@example.com"s));

// The address grammar itself accepts forms that the shape then excludes.
TEST(Email, GrammarAndShapeDisagreeWhereExpected) {
    // grammar is the expected ParseAddress result and shape the expected HasEmailShape result for
    // the same text.
    struct Case {
        std::string text;
        bool grammar, shape;
    };
    const Case cases[] = {
        {"John Doe <john@example.com>", true, false},
        {"\"Doe, John\" <john@example.com>", true, false},
        {"john(comment)@example.com", true, false},
        {"(lead) john@example.com (trail (nested))", true, false},
        {"john@[192.168.0.1]", true, false},
        {"john@[IPv6:2001:db8::1]", true, false},
        {" john@example.com", true, false},
        {"john@example.com.", false, true},  // trailing dot: shape allows one, grammar none
        {"john..doe@example.com", false, false},
        {"john@localhost", true, false},
        {"\"john\\ doe\"@example.com", true, true},
        {"john@example.com, jane@example.com", false, false},
        {"(unclosed john@example.com", false, false},
        {"John <john@example.com", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAddress(c.text), c.grammar) << c.text;
        EXPECT_EQ(HasEmailShape(c.text), c.shape) << c.text;
    }
}

// A long text is answered in time proportional to its length (the shape rule has
// ambiguous label splits that a backtracking matcher would explore).
TEST(Email, LongDomainsAreDecided) {
    std::string domain;
    // Builds 20000 one-letter labels, a domain of 40000 characters before the final label.
    for (int i = 0; i < 20000; ++i) domain += "a.";
    EXPECT_TRUE(IsEmail("u@" + domain + "com"));
    // This text fits the shape up to the last label, whose digit makes it fail only at the very
    // end.
    EXPECT_FALSE(IsEmail("u@" + domain + "c0"));
    // 100000 unclosed opening parentheses must also be rejected within the same bound.
    EXPECT_FALSE(IsEmail(std::string(100000, '(') + "u@example.com"));
}

}  // namespace

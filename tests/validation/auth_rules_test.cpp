/*
 * Tests the AuthDTO username and password rules and the rule runner runCustomValidator. The
 * AuthRules cases check each rule's limits in bytes, the order of the password checks and the
 * order in which the runner calls the rules. Probe gives the runner a rule table built to show
 * that it calls only rules whose names begin with "Valid", sorted by bytes, stops at the first
 * error, skips results that are not errors and reports a rule that returns nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "source/auth/auth_validator.hpp"
#include "source/middleware/validation_middleware.hpp"

using auth::AuthDTO;

namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Success maps to the empty string, so success and each message compare as plain text.
std::string textOf(const platform::Status& st) { return st ? "" : st.error().message; }

const std::string kUsernameMsg = "el nombre de usuario debe tener entre 5 y 50 caracteres";
const std::string kLengthMsg = "la contraseña debe tener al menos 8 caracteres";
const std::string kSpecialMsg = "la contraseña debe contener al menos un carácter especial";
const std::string kDigitMsg = "la contraseña debe contener al menos un número";
const std::string kCapitalMsg = "la contraseña debe contener al menos una letra mayúscula";

// Limits are counted in bytes: a two-byte UTF-8 sequence twice is 4 bytes and fails, 25 times is
// 50 bytes and passes. Five spaces pass, so nothing is trimmed.
TEST(AuthRules, UsernameCountsBytes) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"abcd", false},          {"abcde", true},           {repeat("a", 50), true}, {repeat("a", 51), false},
        {"\xc3\xb1\xc3\xb1", false},  // 2 characters, 4 bytes
        {repeat("\xc3\xb1", 3), true},  // 3 characters, 6 bytes
        {repeat("\xc3\xb1", 25), true}, {repeat("\xc3\xb1", 26), false},  // 26 characters, 52 bytes
        {"     ", true},          {"", false},
    };
    for (const Case& c : cases) {
        AuthDTO dto{c.name, "", ""};
        EXPECT_EQ(textOf(dto.ValidUsername()), c.ok ? "" : kUsernameMsg) << c.name.size() << " bytes";
    }
}

// Checks run as length, special, digit, capital. "Ab1!xyz" meets all but length at 7 bytes, so the
// length message wins; nine bytes of multibyte text reach the 8-byte minimum, and a non-ASCII
// capital does not count.
TEST(AuthRules, PasswordTestsRunInOrderAndTheFirstFailureDecides) {
    struct Case {
        std::string password;
        std::string want;
    };
    const Case cases[] = {
        {"abcdefg", kLengthMsg},
        {"Ab1!xyz", kLengthMsg},           // everything but the length
        {"\xc3\xb1\xc3\xb1\xc3\xb1" "A1!", ""},  // 6 characters, 9 bytes
        {"Abcdefg1~", kSpecialMsg},        // the tilde is not special here
        {"Abcdef 1g", kSpecialMsg},        // nor the space
        {"Abc`/\\\"'1x", kSpecialMsg},     // nor grave, slash, backslash, quotes
        {"abcdefg!", kDigitMsg},
        {"abcdef1!", kCapitalMsg},
        {"\xc3\xa1" "bcd\xc3\x91" "1!", kCapitalMsg},  // only a non-ASCII capital
        {"abcdefg1!X", ""},
        {"12345678!A", ""},  // no lowercase letter needed
    };
    for (const Case& c : cases) {
        AuthDTO dto{"", "", c.password};
        EXPECT_EQ(textOf(dto.ValidPassword()), c.want) << c.password;
    }
}

// "Abcdefg1" already has 8 bytes, a capital and a digit, so only the appended special decides.
TEST(AuthRules, EachOfTheTwentySixSpecialsCounts) {
    const std::string specials = "!@#$%^&*()_+-=[]{}|;:,.<>?";
    ASSERT_EQ(specials.size(), 26u);
    for (char s : specials) {
        AuthDTO dto{"", "", std::string("Abcdefg1") + s};
        EXPECT_EQ(textOf(dto.ValidPassword()), "") << s;
    }
}

// "ValidPassword" sorts before "ValidUsername" ('P' before 'U'), so the password message comes
// first although both fields fail.
TEST(AuthRules, RunnerCallsPasswordRuleFirst) {
    AuthDTO dto{"ab", "a@b.co", "abcdefg!"};
    EXPECT_EQ(textOf(middleware::runCustomValidator(dto)), kDigitMsg);
    dto.Password = "abcdefg1!X";
    EXPECT_EQ(textOf(middleware::runCustomValidator(dto)), kUsernameMsg);
    dto.Username = "abcde";
    EXPECT_EQ(textOf(middleware::runCustomValidator(dto)), "");
}

// A record whose rule table holds every shape the runner must cope with
// (WithBadShapes) or only well-formed rules and a non-error result.
template <bool WithBadShapes>
struct Probe {
    // Each rule appends its name here, so the tests can check which rules ran and in what order.
    std::vector<std::string>* calls = nullptr;
    std::string failIn;  // the rule that gives an error

    // Records the call and fails only when failIn names this rule.
    platform::Status ok(std::string_view name) const {
        calls->emplace_back(name);
        if (failIn == name) return platform::Fail("broken " + std::string(name));
        return {};
    }
    platform::Status ValidB() const { return ok("ValidB"); }
    platform::Status Valida() const { return ok("Valida"); }
    int ValidNumber() const {
        calls->emplace_back("ValidNumber");
        return 7;
    }
    platform::Status Check() const { return ok("Check"); }
    void ValidNothing() const { calls->emplace_back("ValidNothing"); }
    std::tuple<int, platform::Status> ValidTwo() const {
        calls->emplace_back("ValidTwo");
        return {1, {}};
    }

    // The table is deliberately out of byte order. The first four entries are the well-formed
    // ones; Check lacks the "Valid" prefix and should never be called.
    static std::span<const platform::validator::NamedRule<Probe>> Rules() {
        using platform::validator::MakeRule;
        static const platform::validator::NamedRule<Probe> all[] = {
            MakeRule("Valida", &Probe::Valida),     MakeRule("ValidNumber", &Probe::ValidNumber),
            MakeRule("Check", &Probe::Check),       MakeRule("ValidB", &Probe::ValidB),
            MakeRule("ValidTwo", &Probe::ValidTwo), MakeRule("ValidNothing", &Probe::ValidNothing),
        };
        // Byte order puts capitals before lower case, so the expected order is ValidB,
        // ValidNothing, ValidNumber, ValidTwo, Valida.
        return WithBadShapes ? std::span(all) : std::span(all).first(4);
    }
};

// ValidNumber returns an int, which is not an error, so the run goes on to Valida.
TEST(RuleRunner, VisitsValidRulesInByteOrderAndSkipsNonErrorResults) {
    std::vector<std::string> calls;
    Probe<false> probe;
    probe.calls = &calls;
    EXPECT_TRUE(middleware::runCustomValidator(probe));
    EXPECT_EQ(calls, (std::vector<std::string>{"ValidB", "ValidNumber", "Valida"}));
}

// ValidB sorts first and fails, so nothing after it is called.
TEST(RuleRunner, FirstErrorStopsTheRun) {
    std::vector<std::string> calls;
    Probe<false> probe;
    probe.calls = &calls;
    probe.failIn = "ValidB";
    EXPECT_EQ(textOf(middleware::runCustomValidator(probe)), "broken ValidB");
    EXPECT_EQ(calls, (std::vector<std::string>{"ValidB"}));
}

// ValidNothing comes right after ValidB in byte order; its void result ends the run before
// ValidNumber and ValidTwo are reached.
TEST(RuleRunner, RuleWithOtherThanOneResultIsReported) {
    std::vector<std::string> calls;
    Probe<true> probe;
    probe.calls = &calls;
    // ValidNothing sorts before ValidNumber and ValidTwo and gives no result.
    EXPECT_EQ(textOf(middleware::runCustomValidator(probe)), "methodValidNothing should return a error");
    EXPECT_EQ(calls, (std::vector<std::string>{"ValidB", "ValidNothing"}));
}

}  // namespace

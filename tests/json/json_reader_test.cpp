#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/json/reader.hpp"

using platform::json::DecodeRecord;
using platform::json::TextField;

namespace {

using namespace std::string_literals;

// A record shaped like the credentials record, so the texts read as they will
// reach clients.
struct Rec {
    std::string username, email, password;
    std::array<TextField, 3> fields() { return {{{"username", &username}, {"email", &email}, {"password", &password}}}; }
};

platform::Result<std::size_t> decode(std::string_view in, Rec& rec) {
    auto f = rec.fields();
    return DecodeRecord(in, "AuthDTO", f);
}

std::string errorOf(std::string_view in) {
    Rec rec;
    auto r = decode(in, rec);
    return r ? "<no error>" : r.error().message;
}

struct ErrorCase {
    std::string input;
    std::string want;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }
};

class ReaderSyntax : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderSyntax, GivesTheDecoderText) { EXPECT_EQ(errorOf(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderSyntax,
    testing::Values(
        ErrorCase{"", "EOF"}, ErrorCase{" \t\r\n ", "EOF"},
        ErrorCase{"{", "unexpected EOF"}, ErrorCase{"{\"username\":\"ab", "unexpected EOF"},
        ErrorCase{"{\"username\":", "unexpected EOF"}, ErrorCase{"nul", "unexpected EOF"},
        ErrorCase{"-", "unexpected EOF"}, ErrorCase{"[1.", "unexpected EOF"},
        ErrorCase{"\"\\u12", "unexpected EOF"},
        ErrorCase{"  x", "invalid character 'x' looking for beginning of value"},
        ErrorCase{"[1,]", "invalid character ']' looking for beginning of value"},
        ErrorCase{"{\"a\":}", "invalid character '}' looking for beginning of value"},
        ErrorCase{"'a'", "invalid character '\\'' looking for beginning of value"},
        ErrorCase{"\0"s, "invalid character '\\x00' looking for beginning of value"},
        ErrorCase{"\x7f", "invalid character '\\x7f' looking for beginning of value"},
        ErrorCase{"\x80", "invalid character '\\u0080' looking for beginning of value"},
        ErrorCase{"\xc3\xb1", "invalid character '\xc3\x83' looking for beginning of value"},
        ErrorCase{"{\"a\" 1}", "invalid character '1' after object key"},
        ErrorCase{"{\"a\"\\", "invalid character '\\\\' after object key"},
        ErrorCase{"{\"a\":1 2}", "invalid character '2' after object key:value pair"},
        ErrorCase{"{\"a\":1\"", "invalid character '\"' after object key:value pair"},
        ErrorCase{"{\"a\":truex}", "invalid character 'x' after object key:value pair"},
        ErrorCase{"[1 2]", "invalid character '2' after array element"},
        ErrorCase{"[01]", "invalid character '1' after array element"},
        ErrorCase{"{1:2}", "invalid character '1' looking for beginning of object key string"},
        ErrorCase{"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
        ErrorCase{"{\"a\":\"b\x01\"}", "invalid character '\\x01' in string literal"},
        ErrorCase{"{\"a\":\"\t\"}", "invalid character '\\t' in string literal"},
        ErrorCase{"\"a\0b\""s, "invalid character '\\x00' in string literal"},
        ErrorCase{"\"\\q\"", "invalid character 'q' in string escape code"},
        ErrorCase{"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        ErrorCase{"tx", "invalid character 'x' in literal true (expecting 'r')"},
        ErrorCase{"fals0", "invalid character '0' in literal false (expecting 'e')"},
        ErrorCase{"nUll", "invalid character 'U' in literal null (expecting 'u')"},
        ErrorCase{"-a", "invalid character 'a' in numeric literal"},
        ErrorCase{"1.e", "invalid character 'e' after decimal point in numeric literal"},
        ErrorCase{"[1e+]", "invalid character ']' in exponent of numeric literal"},
        ErrorCase{"[1E]", "invalid character ']' in exponent of numeric literal"}));

class ReaderMismatch : public testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderMismatch, NamesKindRecordAndKey) { EXPECT_EQ(errorOf(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderMismatch,
    testing::Values(
        ErrorCase{"1", "cannot unmarshal number into value of type AuthDTO"},
        ErrorCase{"0x10", "cannot unmarshal number into value of type AuthDTO"},
        ErrorCase{"[]", "cannot unmarshal array into value of type AuthDTO"},
        ErrorCase{"\"x\"", "cannot unmarshal string into value of type AuthDTO"},
        ErrorCase{"false", "cannot unmarshal bool into value of type AuthDTO"},
        ErrorCase{"{\"username\":5}", "cannot unmarshal number into field AuthDTO.username of type string"},
        ErrorCase{"{\"EMAIL\":true}", "cannot unmarshal bool into field AuthDTO.email of type string"},
        ErrorCase{"{\"password\":[\"x\"]}", "cannot unmarshal array into field AuthDTO.password of type string"},
        ErrorCase{"{\"username\":{\"a\":1}}", "cannot unmarshal object into field AuthDTO.username of type string"},
        // The first mismatch is the one reported...
        ErrorCase{"{\"username\":1,\"email\":[]}", "cannot unmarshal number into field AuthDTO.username of type string"},
        // ...but only once the whole value has been read: a later syntax error wins.
        ErrorCase{"{\"username\":1,\"email\":x}", "invalid character 'x' looking for beginning of value"},
        ErrorCase{"{\"username\":1,", "unexpected EOF"}));

struct SuccessCase {
    std::string input;
    std::string username, email, password;
    friend void PrintTo(const SuccessCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }
};

class ReaderFills : public testing::TestWithParam<SuccessCase> {};

TEST_P(ReaderFills, Fields) {
    const auto& c = GetParam();
    Rec rec;
    auto r = decode(c.input, rec);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(rec.username, c.username);
    EXPECT_EQ(rec.email, c.email);
    EXPECT_EQ(rec.password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFills,
    testing::Values(
        SuccessCase{"null", "", "", ""}, SuccessCase{" {} ", "", "", ""},
        SuccessCase{"{\"username\":\"ana\",\"email\":\"a@b.co\",\"password\":\"pw\"}", "ana", "a@b.co", "pw"},
        SuccessCase{"{\"Username\":\"u\",\"EMAIL\":\"e\",\"passWord\":\"p\"}", "u", "e", "p"},
        // Case folding that lands on an ASCII letter: the long s and the Kelvin sign.
        SuccessCase{"{\"u\xc5\xbf" "ername\":\"u\"}", "u", "", ""},
        SuccessCase{"{\"user name\":\"u\",\"usernames\":\"v\"}", "", "", ""},
        SuccessCase{"{\"us\\u0065rname\":\"u\"}", "u", "", ""},
        SuccessCase{"{\"username\":\"a\",\"USERNAME\":\"b\"}", "b", "", ""},
        SuccessCase{"{\"username\":\"a\",\"username\":null}", "a", "", ""},
        SuccessCase{"{\"x\":[1,{\"y\":[true,null,\"s\"]}],\"username\":\"u\",\"z\":-1.5e+3,\"w\":{}}", "u", "", ""},
        // Only the record's own members count, not keys of nested objects.
        SuccessCase{"{\"x\":{\"username\":\"evil\"},\"email\":\"e\"}", "", "e", ""},
        SuccessCase{"{\"n\":1e99999,\"m\":123456789012345678901234567890,\"username\":\"u\"}", "u", "", ""},
        SuccessCase{"{\"username\":\"u\"} trailing {[ garbage", "u", "", ""},
        SuccessCase{"{\"username\":\"a\\u00f1\\n\\\"\\/\\\\\\b\\f\\r\\t\"}", "a\xc3\xb1\n\"/\\\b\f\r\t", "", ""},
        SuccessCase{"{\"username\":\"\\u0000\"}", "\0"s, "", ""},
        SuccessCase{"{\"username\":\"\\ud83d\\ude00\"}", "\xf0\x9f\x98\x80", "", ""},
        SuccessCase{"{\"username\":\"\\ud800x\"}", "\xef\xbf\xbdx", "", ""},
        SuccessCase{"{\"username\":\"\\udc00\\ud800\\u0041\"}", "\xef\xbf\xbd\xef\xbf\xbd" "A", "", ""},
        // Invalid UTF-8: each bad byte becomes U+FFFD, good characters stay.
        SuccessCase{"{\"username\":\"a\xff" "b\"}", "a\xef\xbf\xbd" "b", "", ""},
        SuccessCase{"{\"username\":\"\xe2\x82\"}", "\xef\xbf\xbd\xef\xbf\xbd", "", ""},
        SuccessCase{"{\"username\":\"\xed\xa0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "", ""},
        SuccessCase{"{\"username\":\"\xc0\xaf\xc3\xb1\"}", "\xef\xbf\xbd\xef\xbf\xbd\xc3\xb1", "", ""},
        SuccessCase{"{\"username\":\"\xef\xbf\xbd\"}", "\xef\xbf\xbd", "", ""}));

TEST(Reader, NullLeavesRecordAndFieldsAsTheyWere) {
    for (std::string_view in : {"null", "{\"username\":null,\"email\":null}"}) {
        Rec rec{"u0", "e0", "p0"};
        ASSERT_TRUE(decode(in, rec)) << in;
        EXPECT_EQ(rec.username, "u0") << in;
        EXPECT_EQ(rec.email, "e0") << in;
        EXPECT_EQ(rec.password, "p0") << in;
    }
}

TEST(Reader, ExactKeyMatchComesBeforeCaseInsensitiveOne) {
    std::string lower, upper;
    std::array<TextField, 2> fields{{{"name", &lower}, {"Name", &upper}}};
    ASSERT_TRUE(DecodeRecord("{\"Name\":\"exact\",\"NAME\":\"folded\"}", "T", fields));
    EXPECT_EQ(upper, "exact");
    EXPECT_EQ(lower, "folded");  // no exact match: the first field that folds equal
}

TEST(Reader, ReportsHowManyBytesTheValueTook) {
    struct Case {
        std::string_view input;
        std::size_t consumed;
    };
    for (const Case& c : {Case{"{}", 2}, Case{"  {\"a\":1} rest", 9}, Case{"null{}", 4}, Case{"\n{\"username\":\"x\"}\n", 17}}) {
        Rec rec;
        auto r = decode(c.input, rec);
        ASSERT_TRUE(r) << c.input;
        EXPECT_EQ(*r, c.consumed) << c.input;
    }
}

// Nesting costs heap, not stack; past the limit the reader refuses.
TEST(Reader, DeepNestingAnswersWithoutExhaustingTheStack) {
    constexpr std::size_t deep = 100000;
    EXPECT_EQ(errorOf(std::string(deep, '[')), "invalid character '[' exceeded max depth");
    std::string objects;
    for (std::size_t i = 0; i < deep; ++i) objects += "{\"a\":";
    EXPECT_EQ(errorOf(objects), "invalid character '{' exceeded max depth");

    auto nestedUnderKey = [](std::size_t levels) {
        return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"username\":\"u\"}";
    };
    Rec rec;
    ASSERT_TRUE(decode(nestedUnderKey(platform::json::kMaxDepth - 1), rec));
    EXPECT_EQ(rec.username, "u");
    EXPECT_EQ(errorOf(nestedUnderKey(platform::json::kMaxDepth)), "invalid character '[' exceeded max depth");
}

TEST(Reader, QuoteCharShowsBytesAsTheDecoderDoes) {
    struct Case {
        unsigned char c;
        std::string_view want;
    };
    for (const Case& c : {Case{'a', "'a'"}, Case{'"', "'\"'"}, Case{'\'', "'\\''"}, Case{'\\', "'\\\\'"},
                          Case{'\n', "'\\n'"}, Case{0x1b, "'\\x1b'"}, Case{0x9f, "'\\u009f'"}, Case{0xa0, "'\\u00a0'"},
                          Case{0xad, "'\\u00ad'"}, Case{0xe9, "'\xc3\xa9'"}, Case{0xff, "'\xc3\xbf'"}}) {
        EXPECT_EQ(platform::json::QuoteChar(c.c), c.want) << int(c.c);
    }
}

}  // namespace

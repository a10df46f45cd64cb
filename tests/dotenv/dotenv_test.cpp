#include "platform/dotenv/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "test_env.hpp"

namespace {

using platform::dotenv::Variables;

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<Variables> want;  // nullopt: a syntax error
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

const ParseCase kParseCases[] = {
    {"plain", "A=1\nB=two\n", Variables{{"A", "1"}, {"B", "two"}}},
    {"crlf_line_ends", "A=1\r\nB=2\r\n", Variables{{"A", "1"}, {"B", "2"}}},
    {"lone_cr_ends_unquoted_value", "A=1\rB=2", Variables{{"A", "1"}, {"B", "2"}}},
    {"colon_separator", "A: 1\nB:2\n", Variables{{"A", "1"}, {"B", "2"}}},
    {"export_word_dropped", "export A=1\nexport\tB: 2\n", Variables{{"A", "1"}, {"B", "2"}}},
    {"export_as_a_key", "export=1\n", Variables{{"export", "1"}}},
    {"dangling_export", "A=1\nexport \n", std::nullopt},
    {"dangling_export_at_end", "A=1\nexport", std::nullopt},
    {"comments_and_white_space_between_statements", "# top\n\n \t# indented\n\v\f\nA=1\n  \n# end",
     Variables{{"A", "1"}}},
    {"unicode_blanks_between_and_around", "\xC2\x85" "A=\xC2\xA0x\xC2\xA0\n", Variables{{"A", "x"}}},
    {"key_charset_and_trailing_blanks", "  a.b_C 9  =x\n", Variables{{"a.b_C 9", "x"}}},
    {"invalid_key_character", "A-B=1\n", std::nullopt},
    {"line_without_separator", "A=1\nWORD\nB=2\n", std::nullopt},
    {"last_line_without_separator_or_line_feed", "A=1\nWORD", Variables{{"A", "1"}}},
    {"empty_values", "A=\nB=   \nC=", Variables{{"A", ""}, {"B", ""}, {"C", ""}}},
    {"unquoted_value_trimmed", "A=  x  y \t\n", Variables{{"A", "x  y"}}},
    {"comment_starts_at_last_hash_after_blank", "A=a #b #c\n", Variables{{"A", "a #b"}}},
    {"hash_after_letter_is_value", "A=a#b #c\nB=x#y\n", Variables{{"A", "a#b"}, {"B", "x#y"}}},
    {"hash_after_unicode_blank_starts_comment", "A=a\xC2\xA0#c\n", Variables{{"A", "a"}}},
    {"value_beginning_with_hash", "A=   #x y\n", Variables{{"A", "#x y"}}},
    {"double_quoted_escapes", R"(A="a\nb\rc\qd\\e")", Variables{{"A", "a\nb\rcqd\\e"}}},
    {"single_quoted_is_literal", R"(A='a\nb $X')", Variables{{"A", R"(a\nb $X)"}}},
    {"quoted_value_spans_lines", "A=\"l1\nl2\"\nB='x\ny'\n", Variables{{"A", "l1\nl2"}, {"B", "x\ny"}}},
    {"escaped_quote_does_not_close", R"(A="x\"y")", Variables{{"A", "x\"y"}}},
    {"quote_characters_at_either_end_trimmed", R"(A='a\'')", Variables{{"A", "a\\"}}},
    {"comment_after_closing_quote", "A=\"x # y\" # note\nB=1", Variables{{"A", "x # y"}, {"B", "1"}}},
    {"hash_inside_single_quotes", "A='#x'\n", Variables{{"A", "#x"}}},
    {"unclosed_double_quote", "A=\"abc\nB=1\n", std::nullopt},
    {"unclosed_single_quote", "A='abc", std::nullopt},
    {"expansion_of_earlier_values", "A=1\nB=$A-${A}\nC=\"<${B}>\"\n",
     Variables{{"A", "1"}, {"B", "1-1"}, {"C", "<1-1>"}}},
    {"expansion_uses_latest_earlier_value", "A=1\nA=2\nB=$A\n", Variables{{"A", "2"}, {"B", "2"}}},
    {"forward_and_unknown_references_are_empty", "B=${C}|$NOPE|\nC=2\n", Variables{{"B", "||"}, {"C", "2"}}},
    {"name_is_upper_case_digits_underscore", "A_1=v\nB=$A_1x $a\n", Variables{{"A_1", "v"}, {"B", "vx $a"}}},
    {"dollar_without_name_kept", "A=1\nB=$ ${A ${} $-\n", Variables{{"A", "1"}, {"B", "$ ${A ${} $-"}}},
    {"escaped_dollar_kept_literally", "A=1\nB=\\$A\nC=\"\\${A}\"\n",
     Variables{{"A", "1"}, {"B", "$A"}, {"C", "${A}"}}},
    {"last_value_counts", "A=1\nB=2\nA=3\n", Variables{{"A", "3"}, {"B", "2"}}},
    {"empty_file", "", Variables{}},
};

class DotenvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParse, GivesTheVariablesOrASyntaxError) {
    const ParseCase& c = GetParam();
    auto got = platform::dotenv::Parse(c.text);
    if (!c.want) {
        EXPECT_FALSE(got.has_value()) << "parsed although malformed";
        return;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *c.want);
}

INSTANTIATE_TEST_SUITE_P(Syntax, DotenvParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DotenvLoad : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testenv::MakeTempDir("dotenv"); }
    void TearDown() override {
        for (const char* n : {"DOTENV_T_SET", "DOTENV_T_EMPTY", "DOTENV_T_NEW", "DOTENV_T_REF", "DOTENV_T_LATER"})
            ::unsetenv(n);
        testenv::RemoveTree(dir_);
    }
    std::string write(const std::string& text) {
        std::string path = dir_ + "/.env";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::string dir_;
};

TEST_F(DotenvLoad, SetsOnlyVariablesAbsentFromTheEnvironment) {
    ::setenv("DOTENV_T_SET", "from-env", 1);
    ::setenv("DOTENV_T_EMPTY", "", 1);
    ::setenv("DOTENV_T_LATER", "from-env", 1);
    ::unsetenv("DOTENV_T_NEW");
    ::unsetenv("DOTENV_T_REF");
    auto path = write(
        "DOTENV_T_SET=file\nDOTENV_T_EMPTY=file\nDOTENV_T_NEW=file\n"
        "DOTENV_T_REF=[${DOTENV_T_LATER}]\nDOTENV_T_LATER=file\n");
    ASSERT_TRUE(platform::dotenv::Load(path).has_value());
    EXPECT_EQ(env("DOTENV_T_SET"), "from-env");
    EXPECT_EQ(env("DOTENV_T_EMPTY"), "");
    EXPECT_EQ(env("DOTENV_T_NEW"), "file");
    // References see the file's earlier statements only, never the environment.
    EXPECT_EQ(env("DOTENV_T_REF"), "[]");
    EXPECT_EQ(env("DOTENV_T_LATER"), "from-env");
}

TEST_F(DotenvLoad, FailsWithoutSettingAnythingOnMissingOrMalformedFile) {
    ::unsetenv("DOTENV_T_NEW");
    EXPECT_FALSE(platform::dotenv::Load(dir_ + "/absent.env").has_value());
    EXPECT_FALSE(platform::dotenv::Load(dir_).has_value()) << "a directory is no file";
    auto path = write("DOTENV_T_NEW=1\nbroken line\n");
    EXPECT_FALSE(platform::dotenv::Load(path).has_value());
    EXPECT_EQ(env("DOTENV_T_NEW"), std::nullopt);
}

}  // namespace

/*
 * Tests that Marshal writes compact JSON, escapes strings, replaces invalid UTF-8 byte by byte and
 * sorts object keys.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

using platform::json::Marshal;
using platform::json::Value;

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // <, >, &, the two line and paragraph separators and the control bytes are written as escapes.
    // Valid multi-byte UTF-8 and the byte 0x7f pass through raw, and / is left unescaped.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xC3\xB1 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xB1 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Each invalid byte becomes one replacement character.
        {"a\xFFz", R"("a\ufffdz")"},
        {"\xC3", R"("\ufffd")"},
        {"\xE2\x82", R"("\ufffd\ufffd")"},
        {"\xC0\xAF", R"("\ufffd\ufffd")"},          // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Marshal(Value(c.in)), c.out) << c.out;
    }
}

TEST(JsonWriter, CompactValuesWithSortedObjectKeys) {
    // Keys come out in sorted order whatever order the initializer gives: a, exp, username. An
    // int64 is written as a plain integer, a null as null and an empty object as {}.
    platform::json::Object obj{{"username", "x"}, {"exp", std::int64_t{1120}}, {"a", nullptr}};
    EXPECT_EQ(Marshal(Value(obj)), R"({"a":null,"exp":1120,"username":"x"})");
    platform::json::Array arr{Value(true), Value(false), Value(-5), Value(1.5), Value(platform::json::Object{})};
    EXPECT_EQ(Marshal(Value(arr)), R"([true,false,-5,1.5,{}])");
}

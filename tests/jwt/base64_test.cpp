// base64url as tokens use it: no padding, lenient about unused trailing bits only.
#include <string>

#include <gtest/gtest.h>

#include "platform/jwt/jwt.hpp"

namespace {

using namespace std::string_literals;

struct Vector {
    std::string bytes;
    std::string text;
};

TEST(Base64Url, EncodesAndDecodesKnownVectors) {
    const Vector vectors[] = {
        {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf"s, "-_-_"},
        {"\0\0\0\xff"s, "AAAA_w"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(platform::jwt::Base64UrlEncode(v.bytes), v.text);
        auto back = platform::jwt::Base64UrlDecode(v.text);
        ASSERT_TRUE(back) << v.text;
        EXPECT_EQ(*back, v.bytes) << v.text;
    }
}

TEST(Base64Url, RoundTripsEveryByteAtEveryLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
    for (std::size_t n = 0; n <= all.size(); n += 1) {
        std::string bytes = all.substr(0, n);
        std::string text = platform::jwt::Base64UrlEncode(bytes);
        EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
        auto back = platform::jwt::Base64UrlDecode(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64Url, IgnoresUnusedTrailingBits) {
    // "Zg" and "Zh".."Zv" differ only in the 4 bits that carry no data; likewise
    // "Zm8" and "Zm9" in the last 2 bits.
    for (std::string text : {"Zh", "Zp", "Zv"}) EXPECT_EQ(platform::jwt::Base64UrlDecode(text).value_or("?"), "f") << text;
    EXPECT_EQ(platform::jwt::Base64UrlDecode("Zm9").value_or("?"), "fo");
}

TEST(Base64Url, RefusesPaddingForeignCharactersAndImpossibleLengths) {
    const char* refused[] = {"Zg==", "Zm8=", "Z", "Zm9vY", "Zm9v+w", "Zm9v/w", "Zm 9v", "Zm9v\n", "Zm9v\r\n",
                             "Zm9v.", "Zm\x80v", "="};
    for (std::string text : refused) EXPECT_FALSE(platform::jwt::Base64UrlDecode(text)) << text;
    EXPECT_FALSE(platform::jwt::Base64UrlDecode("Zm9v\0Ag"s));
}

}  // namespace

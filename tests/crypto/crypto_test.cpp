/*
 * Tests utils::EncryptPassword, CheckPassword and ParseBcryptText, using the system crypt library
 * directly as a reference. EncryptPassword must give a 60-character $2a$ cost-10 text with a fresh
 * salt, and must refuse any password it cannot hash whole. CheckPassword must accept every version
 * spelling of one hash and compute the plain algorithm whatever the version letter. It must reject
 * every malformed stored text and count only the first 72 bytes; a NUL inside those bytes fails
 * the match instead of shortening the password.
 */
#include "source/utils/crypto.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace std::string_literals;

// A published bcrypt vector, made with a different implementation.
const std::string kVectorHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
const std::string kVectorPassword = "U*U";

// The hashing library used directly, with the setting exactly as given.
std::string libraryCrypt(const std::string& password, const std::string& setting) {
    // crypt_rn writes into a caller-supplied crypt_data of the given size; a null return becomes
    // an empty string, which then fails the length checks.
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof *data);
    return out ? std::string(out) : std::string();
}

// The stored text with its version field replaced: "2a" -> `version`.
std::string withVersion(const std::string& hash, const std::string& version) {
    // Keeps everything from index 3, so only a two-character version is replaced. With "2y",
    // "$2a$05$..." becomes "$2y$05$...", and with "2" it becomes "$2$05$...".
    return "$" + version + hash.substr(3);
}

TEST(EncryptPassword, GivesA2aCost10TextThatChecksOnlyForItsPassword) {
    auto first = utils::EncryptPassword("Secreto1!");
    auto second = utils::EncryptPassword("Secreto1!");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    // 60 = 7 for "$2a$10$" + 22 salt characters + 31 hash characters.
    ASSERT_EQ(first->size(), 60u) << *first;
    EXPECT_EQ(first->substr(0, 7), "$2a$10$");
    EXPECT_EQ(first->find_first_not_of("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 7),
              std::string::npos)
        << *first;
    // Characters 7 to 28 are the salt; two hashes of one password must differ there.
    EXPECT_NE(first->substr(7, 22), second->substr(7, 22)) << "salts must be fresh per hash";
    EXPECT_TRUE(utils::CheckPassword(*first, "Secreto1!"));
    EXPECT_TRUE(utils::CheckPassword(*second, "Secreto1!"));
    EXPECT_FALSE(utils::CheckPassword(*first, "Secreto1?"));
    EXPECT_FALSE(utils::CheckPassword(*first, "secreto1!"));
    EXPECT_FALSE(utils::CheckPassword(*first, ""));
}

TEST(EncryptPassword, RefusesOver72BytesAndNulBytes) {
    // 72 bytes is the longest accepted. At 73 bytes the call fails with a message instead of
    // truncating, and a NUL fails it instead of hashing only the bytes before the NUL.
    auto atLimit = utils::EncryptPassword(std::string(72, 'x'));
    EXPECT_TRUE(atLimit) << atLimit.error().message;

    auto over = utils::EncryptPassword(std::string(73, 'x'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "bcrypt: password length exceeds 72 bytes");

    auto withNul = utils::EncryptPassword("Secreto1!\0tail"s);
    ASSERT_FALSE(withNul);
    EXPECT_EQ(withNul.error().message, "bcrypt: password contains a NUL byte");
}

TEST(CheckPassword, PublishedVectorMatchesUnderEveryVersionSpelling) {
    for (const char* version : {"2a", "2b", "2y", "2"}) {
        SCOPED_TRACE(version);
        std::string stored = withVersion(kVectorHash, version);
        EXPECT_TRUE(utils::CheckPassword(stored, kVectorPassword));
        EXPECT_FALSE(utils::CheckPassword(stored, "U*V"));
    }
}

// The library's own "$2a$" mode gives a different hash than plain bcrypt for
// some 8-bit passwords; the version letter must not change what matches.
TEST(CheckPassword, EightBitPasswordsMatchThePlainAlgorithmWhateverTheVersionLetter) {
    // The 22-character salt is used under both "2b" (plain) and "2a" (the library's altered mode),
    // so the two outputs differ only by algorithm.
    const std::string password = "\xff\xff\xff";
    const std::string salt = "abcdefghijklmnopqrstuu";
    const std::string plain = libraryCrypt(password, "$2b$04$" + salt);
    const std::string altered = libraryCrypt(password, "$2a$04$" + salt);
    ASSERT_EQ(plain.size(), 60u);
    // From index 29 on is the 31-character hash, after the 7-character prefix and the 22-character
    // salt.
    ASSERT_NE(plain.substr(29), altered.substr(29)) << "this password no longer exercises the difference";
    // substr(4) skips the differing "$2y$" and "$2b$" prefixes, so only the cost, salt and hash
    // are compared.
    EXPECT_EQ(plain.substr(4), libraryCrypt(password, "$2y$04$" + salt).substr(4));

    for (const char* version : {"2a", "2b", "2y", "2"}) {
        SCOPED_TRACE(version);
        // The plain hash matches under every letter and the altered one under none, so the letter
        // never selects the altered computation.
        EXPECT_TRUE(utils::CheckPassword(withVersion(plain, version), password));
        EXPECT_FALSE(utils::CheckPassword(withVersion(altered, version), password));
    }

    auto made = utils::EncryptPassword(password);
    ASSERT_TRUE(made) << made.error().message;
    // Rehashing with the same salt under "$2b$10$" must give the same tail, so new hashes use the
    // plain algorithm even though they are labelled 2a.
    EXPECT_EQ(made->substr(7), libraryCrypt(password, "$2b$10$" + made->substr(7, 22)).substr(7));
}

TEST(CheckPassword, MalformedStoredTextsNeverMatch) {
    ASSERT_TRUE(utils::CheckPassword(kVectorHash, kVectorPassword));
    // 53 characters: 22 of salt, then 31 of hash.
    const std::string tail = kVectorHash.substr(7);  // salt and hash
    struct Case {
        const char* name;
        std::string stored;
    };
    // Each case breaks one rule. The rules are: a length of exactly 60, or 59 for the "$2$"
    // spelling; a leading "$"; major version 2 with minor a, b, y or none; a two-digit cost from
    // 04 to 31 followed by "$"; salt and hash drawn from the bcrypt alphabet. "cost one digit"
    // adds a character so that only the cost is wrong.
    const Case cases[] = {
        {"empty", ""},
        {"prefix only", "$2a$05$"},
        {"one character short", kVectorHash.substr(0, 59)},
        {"one character long", kVectorHash + "e"},
        {"no leading dollar", "x" + kVectorHash.substr(1)},
        {"leading space", " " + kVectorHash},
        {"unknown minor letter", "$2c$05$" + tail},
        {"buggy-variant letter", "$2x$05$" + tail},
        {"major version 3", "$3a$05$" + tail},
        {"major version 1", "$1a$05$" + tail},
        {"cost 03", "$2a$03$" + tail},
        {"cost 32", "$2a$32$" + tail},
        {"cost not digits", "$2a$0x$" + tail},
        {"cost one digit", "$2a$5$" + tail + "e"},
        {"no dollar after cost", "$2a$05x" + tail},
        {"bad salt character", "$2a$05$CCCCCCCCCC!CCCCCCCCCC." + tail.substr(22)},
        {"bad hash character", kVectorHash.substr(0, 59) + "*"},
        {"NUL inside", kVectorHash.substr(0, 30) + "\0"s + kVectorHash.substr(31)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(utils::CheckPassword(c.stored, kVectorPassword)) << c.name;
        // ParseBcryptText must reject the same texts as well.
        EXPECT_FALSE(utils::ParseBcryptText(c.stored)) << c.name;
    }
}

TEST(CheckPassword, OnlyTheFirst72BytesCount) {
    const std::string p72(72, 'k');
    auto stored = utils::EncryptPassword(p72);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(utils::CheckPassword(*stored, p72));
    // Any suffix after byte 72 is ignored; dropping or changing byte 72 is not.
    EXPECT_TRUE(utils::CheckPassword(*stored, p72 + "Z"));
    EXPECT_TRUE(utils::CheckPassword(*stored, p72 + "\0tail"s)) << "bytes past 72 are ignored, NUL or not";
    EXPECT_FALSE(utils::CheckPassword(*stored, p72.substr(0, 71)));
    EXPECT_FALSE(utils::CheckPassword(*stored, p72.substr(0, 71) + "j"));
}

TEST(CheckPassword, NulInTheCountedBytesIsNoMatchNotAShorterPassword) {
    // The library would see only "U*U" here and match the vector.
    EXPECT_FALSE(utils::CheckPassword(kVectorHash, kVectorPassword + "\0xyz"s));
    // A NUL as the very first byte is also no match.
    EXPECT_FALSE(utils::CheckPassword(kVectorHash, "\0"s));
}

TEST(ParseBcryptText, SplitsVersionCostSaltAndHash) {
    struct Case {
        std::string stored;
        char minor;
        int cost;
    };
    const std::string tail = kVectorHash.substr(7);
    // Minor 0 stands for the "$2$" spelling with no letter. Costs 4 and 31 are the accepted
    // bounds, and the 53-character tail splits into salt and hash at 22.
    const Case cases[] = {
        {"$2a$05$" + tail, 'a', 5},
        {"$2b$31$" + tail, 'b', 31},
        {"$2y$04$" + tail, 'y', 4},
        {"$2$10$" + tail, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto parsed = utils::ParseBcryptText(c.stored);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->cost, c.cost);
        EXPECT_EQ(parsed->salt, tail.substr(0, 22));
        EXPECT_EQ(parsed->hash, tail.substr(22));
    }
}

}  // namespace

#include "source/utils/crypto.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

namespace utils {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 31;

bool isBcryptChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

bool allBcryptChars(std::string_view s) {
    for (char c : s) {
        if (!isBcryptChar(c)) return false;
    }
    return true;
}

// The library's scratch space is 32 KiB: too much for a small request-thread
// stack, and it ends up holding key material, so it lives on the heap and is
// wiped before it is freed.
struct CryptScratch {
    crypt_data data{};
    std::array<char, kBcryptMaxPassword + 1> phrase{};
    ~CryptScratch() {
        OPENSSL_cleanse(&data, sizeof data);
        OPENSSL_cleanse(phrase.data(), phrase.size());
    }
};

// bcrypt of `password` (at most 72 bytes, no NUL) with `cost` and the 22-character
// `salt`, always with the correct algorithm: the library's "$2a$" mode alters
// the result for some 8-bit passwords (a guard against an old sign-extension
// fault), while "$2b$" is plain bcrypt, which is what "$2a$" means everywhere
// else. Gives the full 60-character "$2b$..." text, or nullopt if the library
// refuses the input.
std::optional<std::string> correctBcrypt(std::string_view password, int cost, std::string_view salt) {
    if (password.size() > kBcryptMaxPassword || password.find('\0') != std::string_view::npos) return std::nullopt;
    if (cost < 4 || cost > 31 || salt.size() != kSaltChars) return std::nullopt;

    auto scratch = std::make_unique<CryptScratch>();
    std::memcpy(scratch->phrase.data(), password.data(), password.size());
    scratch->phrase[password.size()] = '\0';

    std::array<char, 8 + kSaltChars> setting{};  // "$2b$NN$" + salt + NUL
    setting[0] = '$';
    setting[1] = '2';
    setting[2] = 'b';
    setting[3] = '$';
    setting[4] = static_cast<char>('0' + cost / 10);
    setting[5] = static_cast<char>('0' + cost % 10);
    setting[6] = '$';
    std::memcpy(setting.data() + 7, salt.data(), kSaltChars);
    setting[7 + kSaltChars] = '\0';

    const char* out = crypt_rn(scratch->phrase.data(), setting.data(), &scratch->data, sizeof scratch->data);
    if (out == nullptr || out[0] != '$') return std::nullopt;
    std::string text(out);
    if (text.size() != 7 + kSaltChars + kHashChars) return std::nullopt;
    return text;
}

std::string openSslError(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    std::array<char, 256> buf{};
    ERR_error_string_n(code, buf.data(), buf.size());
    return std::string(buf.data());
}

}  // namespace

std::optional<BcryptText> ParseBcryptText(std::string_view s) {
    // "$2" then an optional minor letter, "$", two cost digits, "$", salt, hash.
    if (s.size() < 3 || s[0] != '$' || s[1] != '2') return std::nullopt;
    BcryptText out;
    std::size_t pos = 2;
    if (s[pos] != '$') {
        out.minor = s[pos];
        if (out.minor != 'a' && out.minor != 'b' && out.minor != 'y') return std::nullopt;
        ++pos;
    }
    if (s.size() != pos + 4 + kSaltChars + kHashChars) return std::nullopt;
    if (s[pos] != '$' || s[pos + 3] != '$') return std::nullopt;
    char hi = s[pos + 1], lo = s[pos + 2];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return std::nullopt;
    out.cost = (hi - '0') * 10 + (lo - '0');
    if (out.cost < 4 || out.cost > 31) return std::nullopt;
    out.salt = s.substr(pos + 4, kSaltChars);
    out.hash = s.substr(pos + 4 + kSaltChars, kHashChars);
    if (!allBcryptChars(out.salt) || !allBcryptChars(out.hash)) return std::nullopt;
    return out;
}

platform::Result<std::string> EncryptPassword(std::string_view password) {
    if (password.size() > kBcryptMaxPassword) return platform::Fail("bcrypt: password length exceeds 72 bytes");
    if (password.find('\0') != std::string_view::npos) return platform::Fail("bcrypt: password contains a NUL byte");

    std::array<unsigned char, kSaltBytes> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return platform::Fail(openSslError("crypto/rand: no random bytes available"));
    }
    std::array<char, 64> setting{};
    const char* made = crypt_gensalt_rn("$2b$", kBcryptCost, reinterpret_cast<const char*>(random.data()),
                                        static_cast<int>(random.size()), setting.data(),
                                        static_cast<int>(setting.size()));
    OPENSSL_cleanse(random.data(), random.size());
    if (made == nullptr || std::strlen(made) != 7 + kSaltChars) return platform::Fail("bcrypt: cannot make a salt");

    auto text = correctBcrypt(password, kBcryptCost, std::string_view(made + 7, kSaltChars));
    if (!text) return platform::Fail("bcrypt: hashing failed");
    (*text)[2] = 'a';  // the same bytes, labelled with the version everyone reads
    return std::move(*text);
}

bool CheckPassword(std::string_view hashedPassword, std::string_view plainPassword) {
    auto stored = ParseBcryptText(hashedPassword);
    if (!stored) return false;
    std::string_view counted = plainPassword.substr(0, std::min(plainPassword.size(), kBcryptMaxPassword));
    // A NUL would end the password early inside the library; no match rather
    // than a check against a shorter password.
    if (counted.find('\0') != std::string_view::npos) return false;

    auto computed = correctBcrypt(counted, stored->cost, stored->salt);
    if (!computed) return false;
    std::string_view hash = std::string_view(*computed).substr(7 + kSaltChars);
    bool same = hash.size() == stored->hash.size() &&
                CRYPTO_memcmp(hash.data(), stored->hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(computed->data(), computed->size());
    return same;
}

}  // namespace utils

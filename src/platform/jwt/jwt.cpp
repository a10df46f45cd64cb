/*
 * Signs and verifies JSON Web Tokens with RSA PKCS#1 v1.5 over SHA-256/384/512, using OpenSSL.
 * Segments use unpadded base64url through the encode and decode functions here. Verify decodes the
 * header and payload. For each, TopLevelReader, a rapidjson SAX handler, records only the wanted
 * top-level members, with no document tree. Verify then resolves "alg" through kMethods, asks the
 * caller's key function for a key, and checks the signature over the received bytes. The exp/nbf
 * time checks come only after the signature check. Sign builds the same signing input from
 * caller-supplied header and payload JSON and appends the signature segment.
 */
#include "platform/jwt/jwt.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace platform::jwt {
namespace {

// The base64url alphabet; each character's index is its 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each alphabet byte to its 6-bit value and every other byte, padding '=' included, to -1.
constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

struct MethodName {
    std::string_view name;
    Method method;
};
// Every name MethodByName can recognize. Only the three RS entries have digests, so only they can
// sign or verify.
constexpr MethodName kMethods[] = {
    {"ES256", Method::ES256}, {"ES384", Method::ES384}, {"ES512", Method::ES512}, {"EdDSA", Method::EdDSA},
    {"HS256", Method::HS256}, {"HS384", Method::HS384}, {"HS512", Method::HS512}, {"none", Method::None},
    {"RS256", Method::RS256}, {"RS384", Method::RS384}, {"RS512", Method::RS512}, {"PS256", Method::PS256},
    {"PS384", Method::PS384}, {"PS512", Method::PS512},
};

// Digests are fetched once and only read afterwards; an implicit fetch on every
// call would go through OpenSSL's locked method store.
const EVP_MD* digestFor(Method m) {
    // The function-local static is built once, under the language's thread-safe initialization,
    // and afterwards only read.
    struct Digests {
        EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD* sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
        EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    };
    static const Digests d;
    switch (m) {
        case Method::RS256: return d.sha256;
        case Method::RS384: return d.sha384;
        case Method::RS512: return d.sha512;
        default: return nullptr;
    }
}

constexpr int kMinRsaBits = 1024;

// Both verification and signing refuse keys below kMinRsaBits.
bool rsaLargeEnough(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) >= kMinRsaBits; }

// Frees the digest context on every return path of Sign and Verify.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// What the check needs of a JSON object's top-level members, read without
// building a tree: the kind of each wanted member's value (the last one wins
// when a name repeats), numbers as doubles, strings as text.
struct Member {
    // Absent means the name never appeared at the top level. Null and the other kinds record what
    // the last occurrence held.
    enum Kind { Absent, Null, Bool, Number, String, Array, Object } kind = Absent;
    double number = 0;
    std::string text;
};

// `depth_` counts open containers. Keys are looked up only at depth 1. `pending_` holds the wanted
// member the next value belongs to, and is cleared once that value starts, so nested values never
// touch it. `names` must hold `count` entries and outlive the reader.
class TopLevelReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelReader> {
public:
    TopLevelReader(const std::string_view* names, std::size_t count) : names_(names), members_(count) {}

    bool Null() { return value(Member::Null); }
    bool Bool(bool) { return value(Member::Bool); }
    bool Int(int i) { return number(i); }
    bool Uint(unsigned u) { return number(u); }
    bool Int64(std::int64_t i) { return number(static_cast<double>(i)); }
    bool Uint64(std::uint64_t u) { return number(static_cast<double>(u)); }
    // Returning false for a non-finite double makes rapidjson stop with a parse error, so such a
    // claim fails the whole object.
    bool Double(double d) { return std::isfinite(d) && number(d); }
    // The target is taken before value() clears `pending_`; otherwise the text would have no
    // member to go to.
    bool String(const char* s, rapidjson::SizeType n, bool) {
        Member* m = target();
        if (!value(Member::String)) return false;
        if (m) m->text.assign(s, n);
        return true;
    }
    bool StartObject() {
        if (!value(Member::Object)) return false;
        ++depth_;
        return true;
    }
    // Runs for keys at every depth, so a nested key also clears `pending_`. When a name appears
    // twice in `names_`, the later index wins.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        pending_ = -1;
        if (depth_ != 1) return true;
        std::string_view key(s, n);
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (names_[i] == key) pending_ = static_cast<int>(i);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return true;
    }
    bool StartArray() {
        if (!value(Member::Array)) return false;
        ++depth_;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

    Member::Kind root() const noexcept { return root_; }
    const Member& member(std::size_t i) const noexcept { return members_[i]; }

private:
    // A member is a target only between its top-level key and the start of its value.
    Member* target() { return (depth_ == 1 && pending_ >= 0) ? &members_[static_cast<std::size_t>(pending_)] : nullptr; }
    bool number(double d) {
        Member* m = target();
        if (!value(Member::Number)) return false;
        if (m) m->number = d;
        return true;
    }
    // The root value is seen at depth 0. A container records its kind here before its depth is
    // raised. A repeated name replaces the whole earlier Member, which is how the last occurrence
    // wins.
    bool value(Member::Kind k) {
        if (depth_ == 0) {
            root_ = k;
        } else if (Member* m = target()) {
            *m = Member{k, 0, {}};
            pending_ = -1;
        }
        return true;
    }

    const std::string_view* names_;
    std::vector<Member> members_;
    int depth_ = 0;
    int pending_ = -1;
    Member::Kind root_ = Member::Absent;
};

// Reads `json` as one JSON object (null counts as an object with no members)
// and gives the wanted top-level members.
Status readObject(std::string_view json, TopLevelReader& handler) {
    // A NUL byte is never valid JSON text, and the reader would take it for the end.
    if (json.find('\0') != std::string_view::npos) return Fail("invalid character in JSON");
    // rapidjson's default parse also refuses anything other than white space after the root value.
    rapidjson::MemoryStream ms(json.data(), json.size());
    rapidjson::Reader reader;
    // The iterative flag keeps the parser's nesting on the heap and not on the call stack.
    auto res = reader.Parse<rapidjson::kParseIterativeFlag>(ms, handler);
    if (res.IsError()) return Fail("malformed JSON");
    // A null root leaves every wanted member Absent.
    if (handler.root() != Member::Object && handler.root() != Member::Null) return Fail("JSON value is not an object");
    return {};
}

}  // namespace

// The returned Key owns `raw` and frees it with EVP_PKEY_free; a null pointer gives an empty Key.
Key AdoptKey(EVP_PKEY* raw) {
    if (!raw) return {};
    return Key(raw, [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

// No '=' padding is added. For example, "ab" (0x61 0x62) forms 011000 010110 001000 and gives
// "YWI". The reserve size rounds n*4/3 up.
std::string Base64UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = b(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

// Each character adds 6 bits, and a byte is emitted whenever 8 are available. For example, "YWI"
// carries 18 bits, giving 2 bytes with 2 bits left over. One leftover character would carry only 6
// bits, which is why a length of 4k+1 is refused.
Result<std::string> Base64UrlDecode(std::string_view text) {
    if (text.size() % 4 == 1) return Fail("illegal base64 data: bad length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        signed char v = kDecode[static_cast<unsigned char>(text[i])];
        if (v < 0) return Fail("illegal base64 data at input byte " + std::to_string(i));
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Only the low `bits + 8` bits of `acc` are read, so older bits shifted past the top
            // of the unsigned value do not matter.
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Whatever is left in `acc` (2 or 4 bits) is padding the encoder added; it
    // is deliberately not required to be zero.
    return out;
}

std::optional<Method> MethodByName(std::string_view name) {
    for (const auto& m : kMethods)
        if (m.name == name) return m.method;
    return std::nullopt;
}

bool IsPkcs1(Method m) noexcept { return m == Method::RS256 || m == Method::RS384 || m == Method::RS512; }

// The header and payload JSON are encoded exactly as given, not re-serialized.
Result<std::string> Sign(std::string_view headerJson, std::string_view payloadJson, Method m, EVP_PKEY* key) {
    const EVP_MD* md = digestFor(m);
    if (!md) return Fail("signing method not supported");
    if (!key || !EVP_PKEY_is_a(key, "RSA")) return Fail("signing key is not an RSA key");
    if (EVP_PKEY_get_bits(key) < kMinRsaBits)
        return Fail("RSA key of " + std::to_string(EVP_PKEY_get_bits(key)) + " bits is too small for signing");
    std::string token = Base64UrlEncode(headerJson);
    token += '.';
    token += Base64UrlEncode(payloadJson);

    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    // The first EVP_DigestSign call, with no buffer, only reports an upper bound for the signature
    // length. The second call signs and sets the actual length, which the resize then applies.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1)
        return Fail("signing failed");
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1)
        return Fail("signing failed");
    sig.resize(len);
    token += '.';
    token += Base64UrlEncode(sig);
    return token;
}

// The checks run in a fixed order, so a token with several faults reports the first one met:
// segment count, header, payload, alg, signature encoding, key, signature, and then time claims.
// `nowSeconds` is compared against exp and nbf with no leeway.
Status Verify(std::string_view token, const KeyFunc& keyFunc, double nowSeconds) {
    // 1. Exactly three segments.
    auto d1 = token.find('.');
    // Exactly two dots are required. Empty segments pass this test but fail later: an empty header
    // decodes to empty text, which is malformed JSON.
    if (d1 == std::string_view::npos) return Fail("token contains an invalid number of segments");
    auto d2 = token.find('.', d1 + 1);
    if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
        return Fail("token contains an invalid number of segments");
    std::string_view headSeg = token.substr(0, d1);
    std::string_view claimSeg = token.substr(d1 + 1, d2 - d1 - 1);
    std::string_view sigSeg = token.substr(d2 + 1);

    // 2. Header: a JSON object.
    auto head = Base64UrlDecode(headSeg);
    if (!head) return Fail("could not base64 decode header");
    static constexpr std::string_view kHeaderNames[] = {"alg"};
    TopLevelReader header(kHeaderNames, 1);
    // Both JSON segments must parse before alg is examined, so a bad payload hides a bad alg.
    if (!readObject(*head, header)) return Fail("could not JSON decode header");

    // 3. Payload: a JSON object.
    auto claims = Base64UrlDecode(claimSeg);
    if (!claims) return Fail("could not base64 decode claim");
    static constexpr std::string_view kClaimNames[] = {"exp", "nbf"};
    TopLevelReader payload(kClaimNames, 2);
    if (!readObject(*claims, payload)) return Fail("could not JSON decode claim");

    // 4. A known algorithm name.
    const Member& alg = header.member(0);
    // A missing, null or non-string alg gives the same error as an unknown name.
    if (alg.kind != Member::String) return Fail("signing method (alg) is unavailable");
    auto method = MethodByName(alg.text);
    if (!method) return Fail("signing method (alg) is unavailable");

    // 5. Signature segment.
    auto sig = Base64UrlDecode(sigSeg);
    if (!sig) return Fail("could not base64 decode signature");

    // 6. Key selection.
    if (!keyFunc) return Fail("no key function");
    // The key function is asked for any recognized method, "none" and the non-RS names included,
    // before the method itself is checked. Its own error text is passed through unchanged.
    auto key = keyFunc(*method);
    if (!key) return Fail(key.error());
    if (!*key) return Fail("no verification key");

    // 7. Signature over the first two segments exactly as received.
    if (!IsPkcs1(*method)) return Fail("signing method not supported");
    EVP_PKEY* pkey = key->get();
    if (!rsaLargeEnough(pkey)) return Fail("verification key is not an RSA key of at least 1024 bits");
    // PKCS#1 v1.5 signatures are exactly as long as the modulus.
    if (sig->size() != static_cast<std::size_t>(EVP_PKEY_get_size(pkey))) return Fail("verification error");
    MdCtx ctx(EVP_MD_CTX_new());
    // The signing input is the received text up to the second dot, not a re-encoding of the
    // decoded JSON.
    std::string_view input = token.substr(0, d2);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digestFor(*method), nullptr, pkey) != 1)
        return Fail("verification error");
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        ERR_clear_error();  // a bad signature is an answer, not a fault to keep on the thread's queue
        return Fail("verification error");
    }

    // 8. Time claims, zero leeway.
    const Member& exp = payload.member(0);
    if (exp.kind != Member::Absent) {
        if (exp.kind != Member::Number) return Fail("invalid type for claim exp");
        // The claim is truncated to whole seconds, and zero disables the check. For example, with
        // exp 1000.9 the token fails at now 1000 and passes at now 999.5. The negated comparison
        // also fails any NaN `nowSeconds`.
        if (exp.number != 0 && !(nowSeconds < std::trunc(exp.number))) return Fail("token is expired");
    }
    const Member& nbf = payload.member(1);
    if (nbf.kind != Member::Absent) {
        if (nbf.kind != Member::Number) return Fail("invalid type for claim nbf");
        // A token whose truncated nbf equals `nowSeconds` is already valid, and nbf 0 is never
        // checked.
        if (nbf.number != 0 && nowSeconds < std::trunc(nbf.number)) return Fail("token is not valid yet");
    }
    return {};
}

}  // namespace platform::jwt

#include "key/keys.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace key {
namespace {

constexpr const char* kPrivateKeyFile = "private_key.pem";
constexpr const char* kPublicKeyFile = "public_key.pem";

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
    return s;
}

// The whole file; errors read "open <name>: <reason>" or "read <name>: <reason>".
platform::Result<std::string> readFile(const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::Fail(std::string("open ") + name + ": " + errnoText(errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            return platform::Fail(std::string("read ") + name + ": " + errnoText(err));
        }
    }
    ::close(fd);
    return out;
}

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};

// The body of the first PEM block in `pem`; its label and headers are not looked at.
std::optional<std::string> firstPemBlock(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio || pem.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
    std::optional<std::string> out;
    if (ok == 1 && len >= 0) out.emplace(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    ERR_clear_error();
    return out;
}

// Reads one DER tag and length at `i`; gives the content's end, or 0 on malformed input.
std::size_t derElement(const std::string& der, std::size_t i, unsigned char& tag, std::size_t& contentStart) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(der[k]); };
    if (i + 2 > der.size()) return 0;
    tag = byte(i);
    std::size_t len = byte(i + 1);
    i += 2;
    if (len & 0x80) {
        std::size_t n = len & 0x7F;
        if (n == 0 || n > 4 || i + n > der.size()) return 0;
        len = 0;
        for (std::size_t k = 0; k < n; ++k) len = (len << 8) | byte(i + k);
        i += n;
    }
    if (len > der.size() - i) return 0;
    contentStart = i;
    return i + len;
}

// An RSAPrivateKey is one SEQUENCE that starts with two INTEGERs (version and
// modulus); a PKCS#8 wrapper has an algorithm SEQUENCE in second place. The
// decoder below would take either, so the form is checked first.
bool isPkcs1Shape(const std::string& der) {
    unsigned char tag = 0;
    std::size_t body = 0;
    if (derElement(der, 0, tag, body) != der.size() || tag != 0x30) return false;
    std::size_t content = 0;
    std::size_t next = derElement(der, body, tag, content);
    if (next == 0 || tag != 0x02) return false;
    return derElement(der, next, tag, content) != 0 && tag == 0x02;
}

platform::Result<platform::jwt::Key> parsePkcs1Private(const std::string& der) {
    if (!isPkcs1Shape(der)) return platform::Fail("failed to parse the private key as a PKCS#1 RSA private key");
    EVP_PKEY* raw = nullptr;
    // "type-specific" is the PKCS#1 RSAPrivateKey structure; PKCS#8 and other
    // key kinds are not accepted here.
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "RSA",
                                                           OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::size_t left = der.size();
    bool ok = dctx && OSSL_DECODER_from_data(dctx, &p, &left) == 1 && raw;
    OSSL_DECODER_CTX_free(dctx);
    ERR_clear_error();
    auto key = platform::jwt::AdoptKey(raw);
    if (!ok || !key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return platform::Fail("failed to parse the private key as a PKCS#1 RSA private key");
    return key;
}

platform::Result<platform::jwt::Key> parsePkixPublic(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* raw = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    auto key = platform::jwt::AdoptKey(raw);
    if (!key) return platform::Fail("failed to parse the public key as a PKIX public key");
    if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        return platform::Fail("trailing data after the PKIX public key");
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return platform::Fail("public key is not an RSA key");
    return key;
}

// The last key parsed from a file, with the exact bytes it came from. Readers
// copy the pointer under the lock and compare outside it; the lock is held only
// to copy or swap, never while reading or parsing.
class KeyMemo {
public:
    struct Entry {
        std::string bytes;
        platform::jwt::Key key;
    };
    std::shared_ptr<const Entry> Get() const {
        std::lock_guard lock(mu_);
        return entry_;
    }
    void Put(std::shared_ptr<const Entry> e) {
        std::lock_guard lock(mu_);
        entry_ = std::move(e);
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Entry> entry_;
};

using Parser = platform::Result<platform::jwt::Key> (*)(const std::string&);

platform::Result<platform::jwt::Key> load(const char* file, const char* noBlockText, Parser parse, KeyMemo& memo) {
    auto bytes = readFile(file);
    if (!bytes) return platform::Fail(bytes.error());
    if (auto hit = memo.Get(); hit && hit->bytes == *bytes) return hit->key;
    auto der = firstPemBlock(*bytes);
    if (!der) return platform::Fail(noBlockText);
    auto key = parse(*der);
    if (!key) return key;
    memo.Put(std::make_shared<const KeyMemo::Entry>(KeyMemo::Entry{std::move(*bytes), *key}));
    return key;
}

KeyMemo& privateMemo() {
    static KeyMemo memo;
    return memo;
}
KeyMemo& publicMemo() {
    static KeyMemo memo;
    return memo;
}

}  // namespace

platform::Result<platform::jwt::Key> loadPrivateKey() {
    return load(kPrivateKeyFile, "invalid private key data", parsePkcs1Private, privateMemo());
}

platform::Result<platform::jwt::Key> loadPublicKey() {
    return load(kPublicKeyFile, "invalid public key data", parsePkixPublic, publicMemo());
}

}  // namespace key

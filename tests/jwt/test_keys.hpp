#pragma once
// Keys and hand-made tokens for the token tests and benchmarks, built directly on
// OpenSSL so that they do not share code with what they check.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace testkeys {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey Rsa(unsigned bits) {
    Pkey k(EVP_RSA_gen(bits));
    if (!k) throw std::runtime_error("RSA key generation failed");
    return k;
}

inline Pkey Ec() {
    Pkey k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("EC key generation failed");
    return k;
}

template <class WriteFn>
std::string viaBio(WriteFn write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("PEM encoding failed");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

// "-----BEGIN RSA PRIVATE KEY-----" (PKCS#1) for RSA keys; SEC1 for EC keys.
inline std::string TraditionalPrivatePem(EVP_PKEY* k) {
    return viaBio([&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}
// "-----BEGIN PRIVATE KEY-----" (PKCS#8).
inline std::string Pkcs8PrivatePem(EVP_PKEY* k) {
    return viaBio([&](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}
// "-----BEGIN PUBLIC KEY-----" (PKIX SubjectPublicKeyInfo).
inline std::string PublicPem(EVP_PKEY* k) {
    return viaBio([&](BIO* b) { return PEM_write_bio_PUBKEY(b, k); });
}
// A self-signed X.509 certificate for `k`.
inline std::string CertificatePem(EVP_PKEY* k) {
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
    if (!x) throw std::runtime_error("X509_new failed");
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), k);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    if (X509_sign(x.get(), k, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign failed");
    return viaBio([&](BIO* b) { return PEM_write_bio_X509(b, x.get()); });
}

inline std::string B64Url(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// Signature bytes over `input` as `alg` names it: RS*, PS* with `key`, ES256 with
// an EC `key`, HS256 with `secret`, "none" gives no bytes.
inline std::string SignBytes(std::string_view alg, std::string_view input, EVP_PKEY* key, std::string_view secret = {}) {
    auto in = reinterpret_cast<const unsigned char*>(input.data());
    if (alg == "none") return {};
    if (alg == "HS256") {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), in, input.size(), mac, &len);
        return std::string(reinterpret_cast<char*>(mac), len);
    }
    const EVP_MD* md = alg.ends_with("384") ? EVP_sha384() : alg.ends_with("512") ? EVP_sha512() : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1) throw std::runtime_error("sign init failed");
    if (alg.starts_with("PS")) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    std::size_t len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size()) != 1) throw std::runtime_error("sign failed");
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, input.size()) != 1)
        throw std::runtime_error("sign failed");
    sig.resize(len);
    return sig;
}

// "<header>.<payload>.<signature>" from already encoded segments, signed over the
// segments exactly as given.
inline std::string SignSegments(std::string_view alg, const std::string& head, const std::string& body, EVP_PKEY* key,
                                std::string_view secret = {}) {
    std::string input = head + "." + body;
    return input + "." + B64Url(SignBytes(alg, input, key, secret));
}

inline std::string Token(std::string_view alg, std::string_view headerJson, std::string_view payloadJson, EVP_PKEY* key,
                         std::string_view secret = {}) {
    return SignSegments(alg, B64Url(headerJson), B64Url(payloadJson), key, secret);
}

inline bool VerifyRs256(std::string_view token, EVP_PKEY* pub) {
    auto last = token.rfind('.');
    std::string sigText(token.substr(last + 1));
    for (char& c : sigText) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (sigText.size() % 4) sigText += '=';
    std::string sig(sigText.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sig.data()),
                            reinterpret_cast<const unsigned char*>(sigText.data()), static_cast<int>(sigText.size()));
    if (n < 0) return false;
    sig.resize(static_cast<std::size_t>(n) - (sigText.size() - (token.size() - last - 1)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(token.data()), last) == 1;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Replaces `path` in one step, so that a concurrent reader sees the old bytes or the new.
inline void ReplaceFile(const std::string& path, std::string_view bytes) {
    std::string tmp = path + ".tmp";
    WriteFile(tmp, bytes);
    std::filesystem::rename(tmp, path);
}

// Moves the process into a fresh directory for its lifetime (the key files are
// looked up in the working directory).
class ScopedWorkDir {
public:
    explicit ScopedWorkDir(const std::string& dir) : old_(std::filesystem::current_path()), dir_(dir) {
        std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

}  // namespace testkeys

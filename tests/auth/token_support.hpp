#pragma once
// Key pairs, working directories and token payloads for the sign-in tests.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "test_env.hpp"

namespace authtest {

// "$2a$10$" followed by 53 characters of bcrypt's base-64 alphabet.
inline bool IsBcrypt2a10(std::string_view s) {
    if (s.size() != 60 || s.substr(0, 7) != "$2a$10$") return false;
    for (char c : s.substr(7)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
        if (!ok) return false;
    }
    return true;
}

// 24 lowercase hexadecimal characters.
inline bool IsHexId(std::string_view s) {
    if (s.size() != 24) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A fresh directory holding a development key pair (private_key.pem and
// public_key.pem), made by the project's own script.
inline std::string MakeKeyDir() {
    std::string dir = testenv::MakeTempDir("auth-keys");
    std::string cmd = "'" + testenv::ScriptsDir() + "/dev-keys' '" + dir + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("dev-keys failed for " + dir);
    return dir;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs the enclosed code with `dir` as the working directory, where the key
// files are looked up.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) == nullptr) throw std::runtime_error("getcwd failed");
        old_ = buf;
        if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
    }
    ~ScopedCwd() { (void)::chdir(old_.c_str()); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

inline std::string DecodeBase64Url(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = value(c);
        if (v < 0) throw std::runtime_error("not base64url");
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

// The claims of a compact token, as JSON.
inline nlohmann::json PayloadOf(std::string_view token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) throw std::runtime_error("not a token");
    return nlohmann::json::parse(DecodeBase64Url(token.substr(first + 1, second - first - 1)));
}

}  // namespace authtest

#pragma once
// Shared pieces of the fault, bad-input and security end-to-end tests: a
// database server of the test's own (so that pausing or killing it disturbs
// no other test), the service started on it with a fresh key pair, and an
// operator token that opens the authentication group.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "key/token.hpp"
#include "service_process.hpp"
#include "test_env.hpp"
#include "token_support.hpp"

namespace e2ekit {

namespace th = testenv::http;
using nlohmann::json;

inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A FerretDB of the test's own, inside the test's network namespace.
class PrivateDb {
public:
    PrivateDb() {
        testenv::EnterPrivateNetwork();
        dir_ = testenv::MakeTempDir("auth-fault-db");
        if (std::system((script() + " start --port 0 --dir '" + dir_ + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("scripts/db start failed in " + dir_);
        uri_ = FirstLine(authtest::ReadFile(dir_ + "/uri"));
        auto colon = uri_.rfind(':');
        port_ = uri_.substr(colon + 1, uri_.find('/', colon) - colon - 1);
    }
    ~PrivateDb() {
        Resume();
        (void)std::system((script() + " stop --dir '" + dir_ + "' >/dev/null 2>&1").c_str());
        testenv::RemoveTree(dir_);
    }
    PrivateDb(const PrivateDb&) = delete;
    PrivateDb& operator=(const PrivateDb&) = delete;

    const std::string& Uri() const { return uri_; }
    pid_t Pid() const { return static_cast<pid_t>(std::stol(authtest::ReadFile(dir_ + "/ferretdb.pid"))); }
    void Pause() const { ::kill(Pid(), SIGSTOP); }
    void Resume() const { ::kill(Pid(), SIGCONT); }
    // Ends the server abruptly, as a crash would.
    void Kill() const {
        pid_t pid = Pid();
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Starts it again on the same data, port and socket.
    void Restart() const {
        if (std::system((script() + " start --port " + port_ + " --dir '" + dir_ + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("scripts/db restart failed in " + dir_);
    }

private:
    static std::string script() { return "'" + testenv::ScriptsDir() + "/db'"; }
    std::string dir_, uri_, port_;
};

// The service with a fresh key pair, and a token made with the same pair.
struct Service {
    explicit Service(const std::string& mongoUri = {}, const std::string& dbName = "faults") {
        keyDir = authtest::MakeKeyDir();
        privatePem = authtest::ReadFile(keyDir + "/private_key.pem");
        publicPem = authtest::ReadFile(keyDir + "/public_key.pem");
        testenv::ServiceOptions options;
        options.privateKeyPem = privatePem;
        options.publicKeyPem = publicPem;
        if (!mongoUri.empty()) options.envFile = "MONGO_URI=" + mongoUri + "\nMONGO_DB=" + dbName + "\n";
        process = std::make_unique<testenv::ServiceProcess>(std::move(options));
        if (!process->WaitReady()) throw std::runtime_error("the service did not start:\n" + process->Describe());
        authtest::ScopedCwd inKeys(keyDir);
        auto made = key::GenerateJWT("operador");
        if (!made) throw std::runtime_error("no operator token: " + made.error().message);
        token = *made;
    }
    ~Service() { testenv::RemoveTree(keyDir); }

    th::Headers Auth() const { return {{"Content-Type", "application/json"}, {"Autorization", "Bearer " + token}}; }

    std::string keyDir, privatePem, publicPem, token;
    std::unique_ptr<testenv::ServiceProcess> process;
};

inline std::string Creds(const std::string& username, const std::string& email, const std::string& password) {
    return json{{"username", username}, {"email", email}, {"password", password}}.dump();
}

// GET / answers 200 with the welcome envelope.
inline bool IndexAnswers() {
    auto res = th::Get("/");
    if (!res || res->status != 200) return false;
    auto doc = json::parse(res->body, nullptr, false);
    return !doc.is_discarded() && doc.value("message", "") == "Welcome to the REST API";
}

}  // namespace e2ekit

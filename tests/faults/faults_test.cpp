// The service under failures around it: a database that stops answering or
// dies and comes back, key files that go missing or hold the wrong thing, and
// clients that stall. Each test uses a database server of its own.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_kit.hpp"
#include "raw_store.hpp"

namespace {

using namespace e2ekit;
using Clock = std::chrono::steady_clock;

struct Timed {
    int status = 0;
    std::string body;
    std::string error;
    Clock::duration took{};
};

Timed timedPost(const std::string& path, const std::string& body, const th::Headers& headers) {
    Timed t;
    auto started = Clock::now();
    auto conn = th::Connection::Open("127.0.0.1", 3000, std::chrono::seconds(60));
    if (!conn) {
        t.error = conn.error().message;
        return t;
    }
    auto sent = conn->SendRaw(th::BuildRequest("POST", path, headers, body));
    auto res = sent ? conn->ReadResponse("POST") : platform::Result<th::Response>(std::unexpected(sent.error()));
    t.took = Clock::now() - started;
    if (!res) {
        t.error = res.error().message;
        return t;
    }
    t.status = res->status;
    t.body = res->body;
    return t;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }

std::string runForOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// While the database is stopped, the two operations that need it fail with
// their 5-second deadline instead of the driver's minutes-long time-out, and
// routes that never touch it keep answering at once. Once it runs again,
// sign-in works without restarting the service.
TEST(Faults, PausedDatabaseFailsWithinTheDeadlineWhileOtherRoutesKeepAnswering) {
    PrivateDb db;
    Service svc(db.Uri(), "paused");
    ASSERT_EQ(timedPost("/auth/sign-up", Creds("pausado", "pausado@example.com", "Secreto1!"), svc.Auth()).status, 200);

    db.Pause();
    auto signIn = std::async(std::launch::async, [&] {
        return timedPost("/auth/sign-in", Creds("pausado", "pausado@example.com", "Secreto1!"), svc.Auth());
    });
    auto signUp = std::async(std::launch::async, [&] {
        return timedPost("/auth/sign-up", Creds("pausado2", "pausado2@example.com", "Secreto1!"), svc.Auth());
    });
    // Meanwhile: the index and the guard's refusals, which need no database.
    Clock::duration slowestOther{};
    int others = 0;
    auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
        auto started = Clock::now();
        EXPECT_TRUE(IndexAnswers());
        auto refused = timedPost("/auth/sign-in", Creds("pausado", "pausado@example.com", "Secreto1!"), {});
        EXPECT_EQ(refused.status, 401) << refused.error;
        slowestOther = std::max(slowestOther, Clock::now() - started);
        ++others;
    }
    for (auto* f : {&signIn, &signUp}) {
        Timed t = f->get();
        ASSERT_EQ(t.status, 400) << t.error << t.body;
        auto answer = json::parse(t.body);
        EXPECT_EQ(answer["message"], "Authentication failed");
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
        // 5 s of deadline plus a wide margin for a loaded machine; the driver's
        // own socket time-out would be minutes.
        EXPECT_LT(t.took, std::chrono::seconds(20)) << seconds(t.took);
        std::printf("[fault] paused database: answered %d in %.2f s: %s", t.status, seconds(t.took), t.body.c_str());
    }
    std::printf("[fault] paused database: %d index+refusal pairs, slowest pair %.3f s\n", others, seconds(slowestOther));
    EXPECT_GT(others, 0);

    db.Resume();
    Timed back;
    for (int i = 0; i < 20 && back.status != 200; ++i) {
        back = timedPost("/auth/sign-in", Creds("pausado", "pausado@example.com", "Secreto1!"), svc.Auth());
        if (back.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_TRUE(svc.process->Running());
}

// Sign-ups keep coming while the database is killed and started again on the
// same port and data: the service reconnects by itself, and every sign-up it
// acknowledged is still stored afterwards.
TEST(Faults, KilledAndRestartedDatabaseLosesNoAcknowledgedSignUp) {
    PrivateDb db;
    Service svc(db.Uri(), "restarted");
    ASSERT_EQ(timedPost("/auth/sign-up", Creds("primero", "primero@example.com", "Secreto1!"), svc.Auth()).status, 200);

    std::mutex mu;
    std::vector<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    Clock::duration slowest{};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            std::string email = "reinicio" + std::to_string(i) + "@example.com";
            Timed t = timedPost("/auth/sign-up", Creds("reinicio", email, "Secreto1!"), svc.Auth());
            std::lock_guard lock(mu);
            slowest = std::max(slowest, t.took);
            if (t.status == 200) {
                acknowledged.push_back(email);
            } else {
                ++failures;
                // A refusal is a clean envelope, never a dropped connection.
                EXPECT_EQ(t.status, 400) << t.error;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    db.Kill();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(IndexAnswers());
    db.Restart();

    // Recovery: a sign-in succeeds again within a while, with no restart.
    Timed back;
    auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        back = timedPost("/auth/sign-in", Creds("primero", "primero@example.com", "Secreto1!"), svc.Auth());
        if (back.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a few more sign-ups on the new server
    stop = true;
    writer.join();
    EXPECT_EQ(back.status, 200) << back.body;
    EXPECT_TRUE(svc.process->Running()) << svc.process->Describe();
    std::printf("[fault] killed database: %zu sign-ups acknowledged, %d refused, slowest %.2f s\n",
                acknowledged.size(), failures.load(), seconds(slowest));

    authtest::RawStore store(db.Uri(), "restarted");
    EXPECT_EQ(store.UsersWithEmail("primero@example.com").size(), 1u);
    ASSERT_FALSE(acknowledged.empty());
    for (const auto& email : acknowledged) {
        EXPECT_EQ(store.UsersWithEmail(email).size(), 1u) << email;
    }
}

// The token guard reads the public key on every request: whatever happens to
// the file, requests are refused with 401 and the service keeps serving, and
// the restored file is taken up at once.
TEST(Faults, BrokenPublicKeyFileRefusesWith401AndServingGoesOn) {
    PrivateDb db;
    Service svc(db.Uri(), "pubkey");
    const std::string ecPub = runForOutput("openssl ecparam -name prime256v1 -genkey 2>/dev/null | openssl ec -pubout 2>/dev/null");
    ASSERT_NE(ecPub.find("BEGIN PUBLIC KEY"), std::string::npos);
    const std::string file = svc.process->Dir() + "/public_key.pem";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"truncated", svc.publicPem.substr(0, svc.publicPem.size() / 2)},
        {"EC key", ecPub},
        {"private key in its place", svc.privatePem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.content) writeFile(file, *c.content);
        for (const char* path : {"/auth/sign-in", "/auth/sign-up"}) {
            Timed t = timedPost(path, Creds("clave", "clave@example.com", "Secreto1!"), svc.Auth());
            EXPECT_EQ(t.status, 401) << path << " " << t.error;
            EXPECT_EQ(t.body, "{\"status\":401,\"error\":\"Unauthorized\"}\n");
        }
        EXPECT_TRUE(IndexAnswers());
    }
    writeFile(file, svc.publicPem);
    EXPECT_EQ(timedPost("/auth/sign-up", Creds("clave", "clave@example.com", "Secreto1!"), svc.Auth()).status, 200);
    EXPECT_TRUE(svc.process->Running());
}

// Sign-in signs with the private key: a PKCS#8 or otherwise unusable file fails
// that sign-in with the loader's text and nothing else.
TEST(Faults, UnusablePrivateKeyFailsSignInWithItsErrorAndServingGoesOn) {
    PrivateDb db;
    Service svc(db.Uri(), "privkey");
    ASSERT_EQ(timedPost("/auth/sign-up", Creds("privada", "privada@example.com", "Secreto1!"), svc.Auth()).status, 200);
    const std::string file = svc.process->Dir() + "/private_key.pem";
    const std::string pkcs8 = runForOutput("openssl pkcs8 -topk8 -nocrypt -in '" + svc.keyDir + "/private_key.pem'");
    ASSERT_NE(pkcs8.find("BEGIN PRIVATE KEY"), std::string::npos);
    const std::string ecKey = runForOutput("openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null");
    const std::string pkcs1Error = "failed to parse the private key as a PKCS#1 RSA private key";
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"PKCS#8", pkcs8, pkcs1Error},
        {"EC key", ecKey, pkcs1Error},
        {"public key", svc.publicPem, pkcs1Error},
        {"truncated", svc.privatePem.substr(0, svc.privatePem.size() / 2), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.content);
        Timed t = timedPost("/auth/sign-in", Creds("privada", "privada@example.com", "Secreto1!"), svc.Auth());
        ASSERT_EQ(t.status, 400) << t.error << t.body;
        auto answer = json::parse(t.body);
        EXPECT_EQ(answer["message"], "Authentication failed");
        EXPECT_FALSE(answer["error"].get<std::string>().empty());
        if (!c.error.empty()) {
            EXPECT_EQ(answer["error"], c.error);
        }
        // Nothing of the key file comes back in the answer.
        EXPECT_EQ(t.body.find("-----"), std::string::npos);
        EXPECT_TRUE(IndexAnswers());
    }
    writeFile(file, svc.privatePem);
    EXPECT_EQ(timedPost("/auth/sign-in", Creds("privada", "privada@example.com", "Secreto1!"), svc.Auth()).status, 200);
}

// Clients that stall mid-request, trickle their body, or vanish half-way hold
// only their own connection: everyone else is answered as usual.
TEST(Faults, StalledAndVanishingClientsDoNotHoldOthersBack) {
    PrivateDb db;
    Service svc(db.Uri(), "stalled");
    ASSERT_EQ(timedPost("/auth/sign-up", Creds("paciente", "paciente@example.com", "Secreto1!"), svc.Auth()).status, 200);
    const std::string body = Creds("paciente", "paciente@example.com", "Secreto1!");
    const std::string full = th::BuildRequest("POST", "/auth/sign-in", svc.Auth(), body);
    const std::string headerPart = full.substr(0, full.find("\r\n\r\n") + 4);

    std::vector<th::Connection> stalled;
    for (int i = 0; i < 40; ++i) {
        auto c = th::Connection::Open();
        ASSERT_TRUE(c) << c.error().message;
        // Half of them stop inside the header section, half inside the body.
        ASSERT_TRUE(c->SendRaw(i % 2 ? full.substr(0, 20) : headerPart + body.substr(0, 5)));
        stalled.push_back(std::move(*c));
    }
    // One trickles its body at a byte every 1.5 s for the whole test.
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        auto c = th::Connection::Open();
        if (!c || !c->SendRaw(headerPart)) return;
        for (std::size_t i = 0; i < body.size() && !stop; ++i) {
            if (!c->SendRaw(body.substr(i, 1))) return;
            for (int k = 0; k < 15 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Others disconnect mid-body.
    for (int i = 0; i < 20; ++i) {
        auto c = th::Connection::Open();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->SendRaw(headerPart + body.substr(0, body.size() / 2)));
    }

    Clock::duration slowest{};
    for (int i = 0; i < 3; ++i) {
        auto started = Clock::now();
        EXPECT_TRUE(IndexAnswers());
        Timed in = timedPost("/auth/sign-in", body, svc.Auth());
        EXPECT_EQ(in.status, 200) << in.error << in.body;
        slowest = std::max(slowest, Clock::now() - started);
    }
    std::printf("[fault] 40 stalled, 1 trickling, 20 vanished clients: slowest index+sign-in %.3f s\n", seconds(slowest));
    stop = true;
    trickler.join();
    stalled.clear();
    EXPECT_TRUE(IndexAnswers());
    EXPECT_TRUE(svc.process->Running());
}

}  // namespace

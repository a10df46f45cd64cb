/*
 * Drives the platform HTTP server end to end over loopback sockets with hand-written request
 * bytes. Each ServerTest fixture starts a TestServer around a Probe handler, whose answers echo
 * method, path, query and body and whose call counter shows whether a request ever reached the
 * handler. Tests cover keep-alive and pipelining, persistence by protocol version, chunked and
 * Expect bodies, size limits, and refusals of malformed or ambiguous framing. Further tests cover
 * answer framing, isolation between clients, listener errors and recovery after descriptors run
 * out. Every connection uses Strict checking, so a framing fault in an answer fails the test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <stdexcept>
#include <cctype>
#include <string>

#include "http_client.hpp"
#include "platform/http/server.hpp"
#include "test_server.hpp"

namespace {

// Readable case names: the index, then the case's own words.
template <class Info>
std::string caseName(const Info& info, const std::string& words) {
    // Example: index 3 with words "CL then TE" gives "3_CL_then_TE"; gtest accepts only
    // alphanumerics and underscores in parameter names, and the index keeps them unique.
    std::string out = std::to_string(info.index) + "_";
    // The unsigned char cast keeps negative chars out of isalnum, where they would be undefined.
    for (char ch : words) out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out;
}

using platform::http::Request;
using platform::http::ResponseWriter;
using testenv::http::Check;
using testenv::http::Connection;
using testenv::http::kDefaultTimeout;
using testenv::http::TestServer;

// Connections to the server under test hold it to strict HTTP/1.1 framing.
// Without one a test cannot go on, so failing to make one throws and fails it.
Connection unconnected(std::uint16_t port) {
    // Builds the socket without connecting, so the descriptor test can create clients first and
    // connect them later.
    auto c = Connection::Unconnected("127.0.0.1", port, kDefaultTimeout, Check::Strict);
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
}

Connection connectTo(std::uint16_t port) {
    auto c = unconnected(port);
    if (auto st = c.Connect(); !st) throw std::runtime_error(st.error().message);
    return c;
}

// One request on a fresh connection.
auto RoundTrip(std::uint16_t port, std::string_view raw) {
    return testenv::http::Send(raw, "127.0.0.1", port, Check::Strict);
}

// Answers what it saw: "METHOD path?query|body-size|body" for /echo, and a few
// fixed behaviours under other paths.
struct Probe {
    // Atomic because the handler runs while the test thread is blocked reading, so on another
    // thread, and the test later reads the count.
    std::atomic<int> calls{0};

    platform::http::Handler Handler() {
        return [this](ResponseWriter& w, Request& r) {
            // Counted before any branch, so /silent and /throw count too; a request refused by the
            // server leaves it untouched.
            ++calls;
            const std::string& p = r.Path();
            // Returns without writing anything, leaving the server to produce the whole answer.
            if (p == "/silent") return;
            if (p == "/throw") throw std::runtime_error("handler failed");
            if (p == "/big") {
                std::string chunk(1000, 'x');
                // 100 writes of 1000 bytes, 100,000 in all, each block's first byte cycling
                // through a..z so lost or reordered blocks show up.
                for (int i = 0; i < 100; ++i) {
                    chunk[0] = static_cast<char>('a' + i % 26);
                    (void)w.Write(chunk);
                }
                return;
            }
            if (p == "/late-header") {
                w.GetHeader().Set("X-Early", "1");
                w.WriteHeader(202);
                // Set after WriteHeader(202), so it shows whether headers can still change once
                // the status is written.
                w.GetHeader().Set("X-Late", "1");
                (void)w.Write("ok");
                return;
            }
            // Any path not matched above is echoed; a failed body read counts as size 0 with empty
            // text.
            auto body = r.GetBody().ReadAll();
            // Example: "GET /echo?a=1" with no body gives "GET /echo?a=1|0|", 16 bytes; hasQuery
            // keeps "/p?" with an empty query distinct from "/p".
            std::string out = r.Method() + " " + p + (r.Msg().hasQuery ? "?" + r.RawQuery() : "") + "|" +
                              std::to_string(body ? body->size() : 0) + "|" + (body ? *body : "");
            w.GetHeader().Set("Content-Type", "text/plain");
            (void)w.Write(out);
        };
    }
};

class ServerTest : public ::testing::Test {
protected:
    Probe probe;
    // Declared after probe, so the server is built after the Probe its handler captures and
    // destroyed before it.
    TestServer server{probe.Handler()};
    std::uint16_t port() const { return server.Port(); }
};

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsAnswerInOrder) {
    auto c = connectTo(port());
    ASSERT_TRUE(c.SendRaw("GET /echo?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = c.ReadResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(first->body, "GET /echo?a=1|0|");
    EXPECT_EQ(first->Header("Content-Length"), "16");
    EXPECT_TRUE(first->Header("Date"));
    // A plain HTTP/1.1 keep-alive answer carries no Connection header at all.
    EXPECT_FALSE(first->Header("Connection"));

    // Two requests in one write, one with a body: answers come back in order.
    ASSERT_TRUE(c.SendRaw("POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                       "GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Both answers are read only after both requests were sent, so they must arrive in request
    // order.
    auto second = c.ReadResponse();
    auto third = c.ReadResponse();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->body, "POST /one|3|abc");
    EXPECT_EQ(third->body, "GET /two|0|");
}

struct CloseCase {
    const char* request;
    bool keptOpen;
    const char* connectionHeader;  // nullptr: none expected
};

class ConnectionPersistenceTest : public ServerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ConnectionPersistenceTest, FollowsTheClient) {
    const auto& c = GetParam();
    auto conn = connectTo(port());
    ASSERT_TRUE(conn.SendRaw(c.request));
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Connection").value_or("<none>"), c.connectionHeader ? c.connectionHeader : "<none>");
    if (c.keptOpen) {
        ASSERT_TRUE(conn.SendRaw("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto next = conn.ReadResponse();
        ASSERT_TRUE(next) << c.request;
        EXPECT_EQ(next->body, "GET /next|0|");
    } else {
        EXPECT_TRUE(conn.PeerClosed(kDefaultTimeout)) << c.request;
    }
}

// HTTP/1.1 stays open unless asked to close; HTTP/1.0 closes unless asked to keep alive, and the
// answer echoes the choice.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionPersistenceTest,
    ::testing::Values(CloseCase{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, nullptr},
                      CloseCase{"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
                      CloseCase{"GET / HTTP/1.0\r\n\r\n", false, "close"},
                      CloseCase{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"}));

TEST_F(ServerTest, ChunkedRequestBodyIsReadWholeBeforeTheHandler) {
    auto c = connectTo(port());
    // Chunks of 5, 1 (with an extension to skip) and 6 bytes, then a trailer, add up to the 12
    // bytes "hello, world".
    ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5\r\nhello\r\n1;ext=1\r\n,\r\n6\r\n world\r\n0\r\nTrailer: t\r\n\r\n"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo|12|hello, world");
    // The connection stays usable after a chunked body.
    ASSERT_TRUE(c.SendRaw("GET /after HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = c.ReadResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /after|0|");
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
    auto c = connectTo(port());
    // The two body bytes are held back until the 100 interim answer arrives, so the server must
    // send it before any body data.
    ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = c.ReadResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.SendRaw("hi"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo|2|hi");
}

// The exact JSON body both 413 refusals must carry.
const std::string kTooLarge = "{\"status\":413,\"error\":\"Request Entity Too Large\"}\n";

TEST_F(ServerTest, BodyOverOneMebibyteIsRefusedWith413) {
    // Declared length: refused from the header alone, nothing reaches the handler.
    {
        auto c = connectTo(port());
        ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n"));
        // 10,000,000 is far past the limit; sending 64 KiB of body anyway checks that the answer
        // does not depend on the rest arriving.
        ASSERT_TRUE(c.SendRaw(std::string(64 * 1024, 'z')));
        auto r = c.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->statusLine, "HTTP/1.1 413 Request Entity Too Large");
        EXPECT_EQ(r->Header("Content-Type"), "application/json");
        EXPECT_EQ(r->Header("Connection"), "close");
        EXPECT_EQ(r->body, kTooLarge);
    }
    // Chunked: refused once the chunks pass the limit.
    {
        auto c = connectTo(port());
        ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
        std::string chunk = "100000\r\n" + std::string(0x100000, 'y') + "\r\n";
        // 0x100000 is 1,048,576 bytes, exactly the limit; the following 1-byte chunk passes it,
        // and that send's result is ignored because the server may already have answered and
        // closed.
        ASSERT_TRUE(c.SendRaw(chunk));
        (void)c.SendRaw("1\r\ny\r\n0\r\n\r\n");
        auto r = c.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413);
        EXPECT_EQ(r->body, kTooLarge);
    }
    // Neither refused request reached the handler.
    EXPECT_EQ(probe.calls.load(), 0);
    // Exactly the limit is still accepted.
    auto ok = RoundTrip(port(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                                    std::string(1 << 20, 'k'));
    // 1 << 20 is 1,048,576 bytes, equal to the limit, so this one is accepted.
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The first 19 characters are the echo prefix; comparing only them avoids a megabyte-long
    // failure message.
    EXPECT_EQ(ok->body.substr(0, 19), "POST /echo|1048576|");
}

struct RefusalCase {
    const char* name;
    std::string request;
    int status;
};

class RefusalTest : public ServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, AnswersAndCloses) {
    const auto& c = GetParam();
    auto conn = connectTo(port());
    ASSERT_TRUE(conn.SendRaw(c.request));
    auto r = conn.ReadResponse();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    // The body repeats the status code and reason: statusLine minus its 9-character "HTTP/1.1 "
    // prefix, e.g. "400 Bad Request".
    EXPECT_EQ(r->body, r->statusLine.substr(9)) << c.name;
    EXPECT_TRUE(conn.PeerClosed(kDefaultTimeout)) << c.name;
    EXPECT_EQ(probe.calls.load(), 0) << c.name << ": the handler must not run";
}

// Builds a GET with n extra headers of valueSize bytes each; (64, 1000) comes to roughly 64,000
// bytes of headers.
std::string manyHeaders(int n, std::size_t valueSize) {
    std::string out = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < n; ++i) out += "X-H" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return out + "\r\n";
}

// Rows group into ambiguous body framing (400), an unsupported transfer coding (501), malformed
// request lines, targets or Host (400), a bad chunk size (400), and oversized headers (431):
// 10,000 tiny ones, a single 65,536-byte value, or 40 × 30,000 = 1,200,000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    ::testing::Values(
        RefusalCase{"CL then TE", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        RefusalCase{"TE then CL", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        RefusalCase{"differing CLs", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        RefusalCase{"CL list differing", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 4\r\n\r\nabcd", 400},
        RefusalCase{"negative CL", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
        RefusalCase{"TE not chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        RefusalCase{"garbage request line", "HELLO\r\n\r\n", 400},
        RefusalCase{"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"bad escape in path", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        RefusalCase{"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        RefusalCase{"GET *", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"HTTP/2.0 line", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
        RefusalCase{"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        RefusalCase{"10,000 headers", manyHeaders(10000, 4), 431},
        RefusalCase{"one 64 KiB header", manyHeaders(1, 64 * 1024), 431},
        RefusalCase{"over 1 MiB of headers", manyHeaders(40, 30000), 431}),
    [](const auto& info) { return caseName(info, info.param.name); });

TEST_F(ServerTest, SixtyFourKibibytesOfOrdinaryHeadersAreAccepted) {
    // Many headers of ordinary size stay under the limits that the 431 rows exceed.
    auto r = RoundTrip(port(), manyHeaders(64, 1000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, SameContentLengthTwiceIsOneLength) {
    // Equal duplicate lengths count as one length, unlike the "differing CLs" row, which is
    // refused.
    auto r = RoundTrip(port(), "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo|3|abc");
}

TEST_F(ServerTest, OptionsAsteriskIsAnsweredBeforeTheHandler) {
    auto c = connectTo(port());
    // Unlike "GET *", which is refused, OPTIONS * is answered by the server itself, and the
    // connection stays usable afterwards.
    ASSERT_TRUE(c.SendRaw("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->Header("Content-Length"), "0");
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(probe.calls.load(), 0);
    ASSERT_TRUE(c.SendRaw("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = c.ReadResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "GET /next|0|");
}

TEST_F(ServerTest, AnswerFraming) {
    // Nothing written: 200 with an empty body.
    auto silent = RoundTrip(port(), "GET /silent HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(silent->Header("Content-Length"), "0");
    EXPECT_FALSE(silent->Header("Content-Type"));

    // A body too long to hold back streams out chunked, on HTTP/1.1.
    std::string expected;
    // Rebuilds the /big body: each 1000-byte block is its letter followed by 999 'x'.
    for (int i = 0; i < 100; ++i) expected += static_cast<char>('a' + i % 26) + std::string(999, 'x');
    auto c = connectTo(port());
    ASSERT_TRUE(c.SendRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto big = c.ReadResponse();
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->chunked);
    EXPECT_FALSE(big->Header("Content-Length"));
    EXPECT_EQ(big->body, expected);
    ASSERT_TRUE(c.SendRaw("GET /after HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto after = c.ReadResponse();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "GET /after|0|");

    // HTTP/1.0 has no chunks: the body ends with the connection.
    auto old = connectTo(port());
    // Keep-alive is asked for, but without chunks the server can end the body only by closing,
    // which is what lets ReadToEnd return.
    ASSERT_TRUE(old.SendRaw("GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto raw = old.ReadToEnd();
    auto split = raw.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(raw.substr(split + 4), expected);
    EXPECT_EQ(raw.substr(0, split).find("Transfer-Encoding"), std::string::npos);

    // HEAD: the length the body would have, and no body.
    auto h = connectTo(port());
    // HEAD and GET in one write: any body bytes after the HEAD answer would corrupt the parse of
    // the GET answer.
    ASSERT_TRUE(h.SendRaw("HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\nGET /after HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto head = h.ReadResponse("HEAD");
    ASSERT_TRUE(head);
    // "HEAD /echo|0|" is 13 bytes, the length the echo would have had.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(std::string("HEAD /echo|0|").size()));
    auto afterHead = h.ReadResponse();
    ASSERT_TRUE(afterHead);
    EXPECT_EQ(afterHead->body, "GET /after|0|");
}

TEST_F(ServerTest, HeaderIsFixedWhenTheStatusGoesOut) {
    auto r = RoundTrip(port(), "GET /late-header HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    EXPECT_EQ(r->Header("X-Early"), "1");
    // X-Late was set after the status was written, so it must not appear.
    EXPECT_FALSE(r->Header("X-Late"));
    EXPECT_EQ(r->body, "ok");
}

TEST_F(ServerTest, FailingHandlerEndsOnlyItsConnection) {
    // The bystander is already served and kept alive before the other handler throws.
    auto bystander = connectTo(port());
    ASSERT_TRUE(bystander.SendRaw("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(bystander.ReadResponse());

    auto c = connectTo(port());
    ASSERT_TRUE(c.SendRaw("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r);
    // The exception becomes a 500, and only that connection is then closed.
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(c.PeerClosed(kDefaultTimeout));

    ASSERT_TRUE(bystander.SendRaw("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto again = bystander.ReadResponse();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "GET /again|0|");
}

TEST_F(ServerTest, StalledAndVanishingClientsHoldUpOnlyThemselves) {
    // One client stops halfway through its header, another halfway through its body,
    // a third disconnects mid-body.
    auto stalledHeader = connectTo(port());
    // Stops mid-header; the server must keep waiting for the rest without blocking others.
    ASSERT_TRUE(stalledHeader.SendRaw("GET / HTTP/1.1\r\nHo"));
    auto stalledBody = connectTo(port());
    ASSERT_TRUE(stalledBody.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
    {
        auto gone = connectTo(port());
        // Leaving scope closes this socket with 97 declared body bytes never sent.
        ASSERT_TRUE(gone.SendRaw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"));
    }
    // Three fresh round trips succeed while the stalled connections are still pending.
    for (int i = 0; i < 3; ++i) {
        auto r = RoundTrip(port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "GET /echo|0|");
    }
    // The stalled body completes later and is answered normally.
    ASSERT_TRUE(stalledBody.SendRaw(std::string(97, 'd')));
    auto late = stalledBody.ReadResponse();
    ASSERT_TRUE(late);
    // The first 15 characters are the echo prefix for a 100-byte body.
    EXPECT_EQ(late->body.substr(0, 15), "POST /echo|100|");
}

TEST(ListenerTest, PortInUseGivesTheListenError) {
    auto first = platform::http::Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().message;
    std::string addr = "127.0.0.1:" + std::to_string(first->Port());
    auto second = platform::http::Listener::Listen(addr);
    ASSERT_FALSE(second);
    // The error names the address and the failing step in a fixed format.
    EXPECT_EQ(second.error().message, "listen tcp " + addr + ": bind: address already in use");

    // 99999 is beyond the 16-bit port range, so listening fails; only the message prefix is fixed.
    auto bad = platform::http::Listener::Listen("127.0.0.1:99999");
    ASSERT_FALSE(bad);
    // rfind with position 0 matches only at the start, making this a starts-with check.
    EXPECT_EQ(bad.error().message.rfind("listen tcp 127.0.0.1:99999: ", 0), 0u);
}

TEST(ListenerTest, AllInterfacesAcceptLoopback) {
    // An empty host before ":0" listens on every interface, including loopback.
    auto l = platform::http::Listener::Listen(":0");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_NE(l->Port(), 0);
    auto c = connectTo(l->Port());  // connecting would throw if nothing listened on 127.0.0.1
    SUCCEED();
}

}  // namespace

namespace {

// The lowest descriptor number not in use: the next one the process would get.
int lowestFreeDescriptor() {
    // POSIX open returns the lowest unused descriptor, so opening and closing one reveals it; -1
    // when open itself fails.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd;
}

// Running out of descriptors makes accepting fail for a while; the server must
// wait it out and then serve the connections that queued up meanwhile.
TEST(ServeTest, AcceptingResumesAfterRunningOutOfDescriptors) {
    // A local Probe and TestServer, since this test cannot use the ServerTest fixture.
    Probe probe;
    TestServer server(probe.Handler());
    // Two requests on one connection before descriptors run out: the second
    // answer proves the first request's clean-up is over, so while none are
    // left that thread just waits (sanitizer runtimes need descriptors for
    // their own first-time checks). It closes only after the limit is back.
    auto warm = connectTo(server.Port());
    // Two requests, so the second answer shows the first request's work is over before descriptors
    // run out.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(warm.SendRaw("GET /warm HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(warm.ReadResponse());
    }
    // Client sockets are made first and connected only once no descriptor is
    // left, so every accept in between fails and none succeeds.
    std::vector<Connection> clients;
    // Sockets are created now, while descriptors are still available.
    for (int i = 0; i < 3; ++i) clients.push_back(unconnected(server.Port()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    // Every descriptor below the lowest free one is in use, so a soft limit equal to it leaves no
    // room for any new descriptor.
    none.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Confirms the limit took effect: open must fail with EMFILE.
    bool noneLeft = ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 && errno == EMFILE;
    bool connected = true;
    // Connect is called before the && test, so every client connects even after an earlier one
    // fails.
    for (auto& c : clients) connected = c.Connect().has_value() && connected;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let accept fail a few times
    // The limit is restored before any ASSERT can end the test, so a failed check never leaves the
    // process without descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(noneLeft) << "the descriptor limit was not reached";
    ASSERT_TRUE(connected);

    for (auto& c : clients) {
        // The connections queued while accept kept failing must now be served normally.
        ASSERT_TRUE(c.SendRaw("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto r = c.ReadResponse();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "GET /queued|0|");
    }
    // A connection made after recovery is accepted too.
    auto fresh = RoundTrip(server.Port(), "GET /fresh HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, "GET /fresh|0|");
}

}  // namespace

/*
 * Tests the harness's HTTP client against raw answers written byte for byte by a one-shot loopback
 * server. The parameterised table sends one request with Send and checks status, body and the Vary
 * values, or that reading fails when the case's status is 0. The hand-written tests drive a
 * Connection step by step: pipelined answers read in order, framing details kept as received, no
 * connection before Connect, and the exact bytes BuildRequest produces. Each CannedServer accepts
 * one connection and its destructor waits for that exchange to end, so every test connects to its
 * server once.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testenv::http::Check;
using testenv::http::Connection;

// Accepts one connection on a free loopback port, reads the request head,
// writes `answer` and ends the connection.
class CannedServer {
public:
    // Binding with a zeroed address leaves port 0, so the kernel picks a free loopback port;
    // getsockname then reads back which one, and Port() reports it.
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        // The thread accepts a single client, so the backlog of 1 in listen is enough.
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[1024];
            // Only the request head is collected; the loop also ends on end of stream or error, so
            // a client that closes early still gets the answer attempt rather than a hang.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            // Half-close, then drain: closing with unread input would reset
            // the connection and could discard the answer at the client.
            ::shutdown(c, SHUT_WR);
            // Reads and discards until the client closes (recv returns 0) or an error occurs; this
            // is what lets close-delimited answers end cleanly.
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        });
    }
    // Joining before closing fd_ matters: the thread may still be blocked in accept on that
    // descriptor.
    ~CannedServer() {
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

private:
    std::string answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A status of 0 marks a case whose answer must be rejected; body and varyValues are then ignored.
// check defaults to Loose.
struct AnswerCase {
    const char* name;
    const char* method;
    std::string answer;
    int status;  // 0: reading must fail
    std::string body;
    std::vector<std::string> varyValues;
    Check check = Check::Loose;
};

// Lets gtest print a failing case by its name rather than dumping its raw answer bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Worked case: in the chunked answer, the sizes are hex 5 and 6, the ";x=1" extension and the "T:
// 1" trailer are skipped, giving "hello" + " world". In chunk_data_longer_than_its_size, after 3
// bytes the reader expects CRLF but finds "XY". The HEAD case must end after the head despite
// Content-Length 10, and "VARY:  b " must come back as "b".
const AnswerCase kAnswers[] = {
    {"content_length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", {}},
    {"chunked_with_extension_and_trailer", "POST",
     "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
     201, "hello world", {}},
    {"delimited_by_close", "GET", "HTTP/1.0 200 OK\r\nVary: Origin\r\n\r\nuntil close", 200, "until close", {"Origin"}},
    {"head_has_no_body", "HEAD", "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 10\r\n\r\n", 405, "", {}},
    {"interim_answer_skipped", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, "", {}},
    {"repeated_header_any_case", "GET", "HTTP/1.1 200 OK\r\nvary: a\r\nVARY:  b \r\nContent-Length: 0\r\n\r\n", 200, "",
     {"a", "b"}},
    {"malformed_status_line", "GET", "garbage\r\n\r\n", 0, "", {}},
    {"truncated_body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "", {}},
    {"truncated_chunk", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\nabc", 0, "", {}},
    {"chunk_data_longer_than_its_size", "GET",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwoXY0\r\n\r\n", 0, "", {}},
    {"unknown_transfer_coding", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     0, "", {}},
    {"strict_refuses_http_1_0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "", {}, Check::Strict},
    {"strict_returns_the_interim_answer", "GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 100,
     "", {}, Check::Strict},
    {"strict_reads_a_framed_answer", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", {},
     Check::Strict},
};

class HttpClientAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(HttpClientAnswers, ReadsTheFramedAnswer) {
    const AnswerCase& c = GetParam();
    CannedServer server(c.answer);
    auto res = testenv::http::Send(testenv::http::BuildRequest(c.method, "/x"), "127.0.0.1", server.Port(), c.check);
    // For rejected answers only the failure itself is checked.
    if (c.status == 0) {
        EXPECT_FALSE(res.has_value()) << "accepted a broken answer";
        return;
    }
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->HeaderValues("Vary"), c.varyValues);
}

// Test names come from each case's name field, so those names must stay valid identifiers,
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Harness, HttpClientAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// Both requests go out in one write and the server sends both answers in one write; the client
// must split them by their own framing. A third read fails because the server has closed.
TEST(HarnessHttpClient, PipelinedAnswersReadInOrderThenClose) {
    CannedServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    auto conn = Connection::Open("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE(conn->SendRaw("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto first = conn->ReadResponse();
    auto second = conn->ReadResponse();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "one");
    EXPECT_EQ(second->status, 404);
    EXPECT_EQ(second->body, "two");
    EXPECT_FALSE(conn->ReadResponse().has_value());
    EXPECT_TRUE(conn->PeerClosed());
}

// The same pair of answers, but with Vary split around Content-Length. Count matches names in any
// case, so "VARY" finds both, and chunked is set only on the answer that used chunked framing.
TEST(HarnessHttpClient, KeepsTheFramingAsReceived) {
    CannedServer server(
        "HTTP/1.1 200 OK\r\nVary: a\r\nContent-Length: 3\r\nvary: b\r\n\r\none"
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    auto conn = Connection::Open("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    ASSERT_TRUE(conn->SendRaw("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto first = conn->ReadResponse();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(first->chunked);
    EXPECT_EQ(first->Count("VARY"), 2u);
    EXPECT_EQ(first->Count("Transfer-Encoding"), 0u);
    auto second = conn->ReadResponse();
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(second->chunked);
    EXPECT_EQ(second->body, "two");
    // The server closes after its canned answer: waiting sees it, and nothing is left to read.
    EXPECT_TRUE(conn->PeerClosed(testenv::http::kDefaultTimeout));
    // After the peer's close, nothing past the second answer remains buffered.
    EXPECT_EQ(conn->ReadToEnd(), "");
}

// Unconnected only prepares the connection, so the first send must fail; the server's thread waits
// in accept until Connect is called.
TEST(HarnessHttpClient, ConnectsOnlyWhenAsked) {
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto conn = Connection::Unconnected("127.0.0.1", server.Port());
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    EXPECT_FALSE(conn->SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value()) << "sent before connecting";
    ASSERT_TRUE(conn->Connect().has_value());
    ASSERT_TRUE(conn->SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto res = conn->ReadResponse();
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->body, "ok");
}

TEST(HarnessHttpClient, BuildRequestFramesTheBody) {
    EXPECT_EQ(testenv::http::BuildRequest("POST", "/auth/sign-up", {{"Autorization", "Bearer t"}}, "{}"),
              "POST /auth/sign-up HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nAutorization: Bearer t\r\n"
              "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(testenv::http::BuildRequest("GET", "/"), "GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nConnection: close\r\n\r\n");
}

}  // namespace

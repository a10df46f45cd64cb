/*
 * Implements a blocking loopback HTTP/1.1 test client and an in-process test server. Conn owns one
 * socket and a byte buffer: fill() appends whatever recv returns, line() takes CRLF-terminated
 * lines off the front, and Read() builds a Response from those lines. Read() then frames the body
 * by chunked encoding, Content-Length or connection close, leaving any extra bytes buffered for
 * the next pipelined answer. RoundTrip wraps one connect, send and read. TestServer binds a
 * kernel-chosen port and runs Serve on its own thread until its destructor shuts the listening
 * socket down and joins.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/http/header.hpp"

namespace testhttp {

// Linear scan in received order, so when a name repeats the earliest value wins.
std::optional<std::string> Response::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (platform::http::EqualFold(n, name)) return v;
    }
    return std::nullopt;
}

// Counts every case-insensitive match, so a header sent twice (e.g. two Date lines) gives 2.
std::size_t Response::Count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += platform::http::EqualFold(h.first, name) ? 1 : 0;
    return n;
}

Conn::Conn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    // A broken server shows up as a failed test, never as a hung one.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
}

Conn::~Conn() { Close(); }

void Conn::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Conn::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the view, so the loop advances past what was accepted;
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Conn::fill() {
    char tmp[65536];
    // One recv of up to 64 KiB; EOF, an error or the 10 s receive timeout all return false and
    // leave buf_ unchanged.
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> Conn::line() {
    for (;;) {
        // The search restarts at the buffer start after each fill, so a line split across reads is
        // found once its CRLF arrives; the CRLF is consumed but not returned.
        auto pos = buf_.find("\r\n");
        if (pos != std::string::npos) {
            std::string l = buf_.substr(0, pos);
            buf_.erase(0, pos + 2);
            return l;
        }
        if (!fill()) return std::nullopt;
    }
}

std::optional<Response> Conn::Read(bool headRequest) {
    Response r;
    auto status = line();
    if (!status) return std::nullopt;
    r.statusLine = *status;
    // Needs "HTTP/1.1 " plus a three-digit code, so an HTTP/1.0 status line is rejected as
    // unparseable.
    if (r.statusLine.size() < 12 || r.statusLine.compare(0, 9, "HTTP/1.1 ") != 0) return std::nullopt;
    // atoi stops at the first non-digit: "HTTP/1.1 200 OK" gives 200.
    r.status = std::atoi(r.statusLine.c_str() + 9);
    for (;;) {
        auto l = line();
        if (!l) return std::nullopt;
        if (l->empty()) break;
        auto colon = l->find(':');
        if (colon == std::string::npos) return std::nullopt;
        std::string value = l->substr(colon + 1);
        // Only one leading space is stripped; any trailing whitespace stays in the value.
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(l->substr(0, colon), value);
    }
    // These answers end after the header; a 100 Continue comes back as its own Response and the
    // final answer needs a second Read.
    if (headRequest || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) return r;
    if (auto te = r.Header("Transfer-Encoding")) {
        if (*te != "chunked") return std::nullopt;
        r.chunked = true;
        for (;;) {
            auto sizeLine = line();
            if (!sizeLine) return std::nullopt;
            // Hex size; stoul stops at the first non-hex character, so "1;ext=1" gives 1 and "1a"
            // gives 26.
            std::size_t size = std::stoul(*sizeLine, nullptr, 16);
            // Waits for the data plus its CRLF; for the zero-size last chunk this waits only for
            // the CRLF that ends the body.
            while (buf_.size() < size + 2) {
                if (!fill()) return std::nullopt;
            }
            if (buf_.compare(size, 2, "\r\n") != 0) return std::nullopt;
            r.body.append(buf_, 0, size);
            buf_.erase(0, size + 2);
            if (size == 0) break;
        }
        return r;
    }
    // Consulted only when no Transfer-Encoding header exists, so an answer with both is framed as
    // chunked.
    if (auto cl = r.Header("Content-Length")) {
        std::size_t n = std::stoul(*cl);
        while (buf_.size() < n) {
            if (!fill()) return std::nullopt;
        }
        // Bytes past n stay in buf_ as the start of the next pipelined answer.
        r.body = buf_.substr(0, n);
        buf_.erase(0, n);
        return r;
    }
    // Delimited by the end of the connection.
    while (fill()) {
    }
    // Everything up to EOF, including bytes already buffered, is the body.
    r.body = std::move(buf_);
    buf_.clear();
    return r;
}

bool Conn::PeerClosed() {
    // Pending bytes mean the peer sent more data, which does not count as closed.
    if (!buf_.empty()) return false;
    char c;
    // Blocks up to the receive timeout; a byte that does arrive is kept in buf_ so a later Read
    // still sees it, and a timeout returns false.
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 1) buf_.push_back(c);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Conn::ReadToEnd() {
    while (fill()) {
    }
    // clear() after the move gives buf_ a known empty state, since a moved-from string's contents
    // are unspecified.
    std::string out = std::move(buf_);
    buf_.clear();
    return out;
}

std::optional<Response> RoundTrip(std::uint16_t port, std::string_view raw, bool headRequest) {
    Conn c(port);
    if (!c.Send(raw)) return std::nullopt;
    return c.Read(headRequest);
}

TestServer::TestServer(platform::http::Handler handler, platform::http::ServerLimits limits) {
    // Port 0 lets the kernel choose a free port; Port() reads back the one it picked.
    auto l = platform::http::Listener::Listen("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().message);
    listener_ = std::move(*l);
    port_ = listener_.Port();
    // The thread captures this, so the destructor must join it before listener_ is destroyed.
    thread_ = std::thread([this, handler = std::move(handler), limits]() mutable {
        (void)platform::http::Serve(listener_, std::move(handler), limits);
    });
}

TestServer::~TestServer() {
    // Closing the listener ends the accept loop.
    ::shutdown(listener_.Fd(), SHUT_RDWR);
    // Join before Close so the descriptor number stays owned until Serve has returned and cannot
    // be reused underneath it.
    thread_.join();
    listener_.Close();
}

}  // namespace testhttp

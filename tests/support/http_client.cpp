#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace testenv::http {
namespace {

constexpr std::size_t kMaxHead = 1 << 20;  // refuse answers with absurd headers rather than grow forever

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsNoCase(k, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Response::HeaderValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (equalsNoCase(k, name)) out.push_back(v);
    return out;
}

platform::Result<Connection> Connection::Unconnected(std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds timeout, Check check) {
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return platform::Fail("bad IPv4 address " + host);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return platform::Fail(errnoText("socket"));
    // A broken server shows up as a failed test, never as a hung one.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Connection(fd, addr.s_addr, port, check);
}

platform::Status Connection::Connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = addr_;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return platform::Fail(errnoText("connect"));
    return {};
}

platform::Result<Connection> Connection::Open(std::string host, std::uint16_t port, std::chrono::milliseconds timeout,
                                              Check check) {
    auto conn = Unconnected(std::move(host), port, timeout, check);
    if (!conn) return conn;
    if (auto st = conn->Connect(); !st) return std::unexpected(st.error());
    return conn;
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      addr_(other.addr_),
      port_(other.port_),
      check_(other.check_),
      buf_(std::move(other.buf_)),
      eof_(other.eof_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        addr_ = other.addr_;
        port_ = other.port_;
        check_ = other.check_;
        buf_ = std::move(other.buf_);
        eof_ = other.eof_;
    }
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

platform::Status Connection::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return platform::Fail(errnoText("send"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void Connection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

platform::Status Connection::fill() {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf_.append(chunk, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            eof_ = true;
            return platform::Fail("connection closed by peer");
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return platform::Fail("timed out waiting for the answer");
        return platform::Fail(errnoText("recv"));
    }
}

bool Connection::PeerClosed(std::chrono::milliseconds wait) {
    if (!buf_.empty()) return false;
    if (eof_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) eof_ = true;
    return eof_;
}

std::string Connection::ReadToEnd() {
    while (fill()) {
    }
    return std::exchange(buf_, std::string());
}

platform::Result<std::string> Connection::readLine() {
    for (;;) {
        auto pos = buf_.find("\r\n");
        if (pos != std::string::npos) {
            std::string line = buf_.substr(0, pos);
            buf_.erase(0, pos + 2);
            return line;
        }
        if (buf_.size() > kMaxHead) return platform::Fail("line too long");
        if (auto st = fill(); !st) return std::unexpected(st.error());
    }
}

platform::Result<Response> Connection::ReadResponse(std::string_view method) {
    Response res;
    for (;;) {
        auto line = readLine();
        if (!line) return std::unexpected(line.error());
        // "HTTP/1.1 200 OK"
        std::string_view version = check_ == Check::Strict ? "HTTP/1.1 " : "HTTP/";
        if (line->size() < 12 || line->compare(0, version.size(), version) != 0)
            return platform::Fail("malformed status line: " + *line);
        auto sp = line->find(' ');
        std::string_view code = std::string_view(*line).substr(sp + 1, 3);
        int status = 0;
        auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
        if (ec != std::errc() || p != code.data() + 3) return platform::Fail("malformed status code: " + *line);
        res.status = status;
        res.reason = sp + 5 <= line->size() ? line->substr(sp + 5) : std::string();
        res.statusLine = std::move(*line);
        res.headers.clear();
        std::size_t headBytes = 0;
        for (;;) {
            auto h = readLine();
            if (!h) return std::unexpected(h.error());
            if (h->empty()) break;
            headBytes += h->size();
            if (headBytes > kMaxHead) return platform::Fail("answer header too large");
            auto colon = h->find(':');
            if (colon == std::string::npos) return platform::Fail("malformed header line: " + *h);
            res.headers.emplace_back(h->substr(0, colon), std::string(trim(std::string_view(*h).substr(colon + 1))));
        }
        // Interim answers (100 Continue) are skipped unless every answer is wanted.
        if (status >= 200 || status == 101 || check_ == Check::Strict) break;
    }

    if (method == "HEAD" || res.status == 204 || res.status == 304 || res.status < 200) return res;

    if (auto te = res.Header("Transfer-Encoding")) {
        // This client knows no other coding, and a server must not send one it was not asked for.
        if (*te != "chunked") return platform::Fail("unexpected Transfer-Encoding: " + *te);
        res.chunked = true;
        for (;;) {
            auto sizeLine = readLine();
            if (!sizeLine) return std::unexpected(sizeLine.error());
            std::size_t size = 0;
            std::string_view s = trim(std::string_view(*sizeLine).substr(0, sizeLine->find(';')));
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), size, 16);
            if (ec != std::errc() || p != s.data() + s.size() || s.empty())
                return platform::Fail("malformed chunk size: " + *sizeLine);
            if (size == 0) {
                for (;;) {  // trailers up to the empty line
                    auto t = readLine();
                    if (!t) return std::unexpected(t.error());
                    if (t->empty()) return res;
                }
            }
            while (buf_.size() < size + 2)
                if (auto st = fill(); !st) return std::unexpected(st.error());
            if (buf_.compare(size, 2, "\r\n") != 0) return platform::Fail("chunk data not followed by CRLF");
            res.body.append(buf_, 0, size);
            buf_.erase(0, size + 2);
        }
    }
    if (auto cl = res.Header("Content-Length")) {
        std::size_t len = 0;
        auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), len);
        if (ec != std::errc() || p != cl->data() + cl->size()) return platform::Fail("malformed Content-Length: " + *cl);
        while (buf_.size() < len)
            if (auto st = fill(); !st) return std::unexpected(st.error());
        res.body = buf_.substr(0, len);
        buf_.erase(0, len);
        return res;
    }
    // No framing: the body runs to the end of the connection.
    while (!eof_) {
        auto st = fill();
        if (!st && !eof_) return std::unexpected(st.error());
    }
    res.body = std::move(buf_);
    buf_.clear();
    return res;
}

platform::Result<Response> Send(std::string_view raw, std::string host, std::uint16_t port, Check check) {
    auto conn = Connection::Open(std::move(host), port, kDefaultTimeout, check);
    if (!conn) return std::unexpected(conn.error());
    if (auto st = conn->SendRaw(raw); !st) return std::unexpected(st.error());
    std::string_view method = raw.substr(0, raw.find(' '));
    return conn->ReadResponse(method);
}

std::string BuildRequest(std::string_view method, std::string_view target, const Headers& headers,
                         std::string_view body) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n");
    for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).append("\r\n");
    if (!body.empty() || method == "POST" || method == "PUT")
        out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Connection: close\r\n\r\n");
    out.append(body);
    return out;
}

platform::Result<Response> Get(std::string_view path, const Headers& headers) {
    return Send(BuildRequest("GET", path, headers));
}

platform::Result<Response> Post(std::string_view path, std::string_view body, const Headers& headers) {
    return Send(BuildRequest("POST", path, headers, body));
}

}  // namespace testenv::http

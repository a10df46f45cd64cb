#pragma once
// A tiny blocking HTTP/1.1 client over real sockets, for end-to-end tests.
// It sends exactly the bytes it is given, so tests can also send malformed or
// pipelined requests, and reads answers framed by Content-Length, chunked
// encoding or connection close. A strict connection also holds the server to
// HTTP/1.1 framing, for tests of the server's own framing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace testenv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    std::string statusLine;  // as received, without the line end
    int status = 0;
    std::string reason;
    Headers headers;       // in the order received, names as sent
    std::string body;      // de-chunked
    bool chunked = false;  // the body came in chunks

    // The first value of the header `name` (case-insensitive), if any.
    std::optional<std::string> Header(std::string_view name) const;
    // Every value of the header `name`, in order.
    std::vector<std::string> HeaderValues(std::string_view name) const;
    bool HasHeader(std::string_view name) const { return Header(name).has_value(); }
    // How many times the header `name` was sent.
    std::size_t Count(std::string_view name) const { return HeaderValues(name).size(); }
};

// Loose reads what any HTTP/1.x server may send and skips interim (1xx)
// answers. Strict wants the status line of HTTP/1.1 and returns interim answers
// as answers of their own, so nothing the server sends goes unseen.
enum class Check { Loose, Strict };

constexpr std::chrono::milliseconds kDefaultTimeout{10000};

// One connection; several requests may be sent on it and their answers read in
// order (keep-alive, pipelining).
class Connection {
public:
    static platform::Result<Connection> Open(std::string host = "127.0.0.1", std::uint16_t port = 3000,
                                             std::chrono::milliseconds timeout = kDefaultTimeout,
                                             Check check = Check::Loose);
    // A socket that connects only when Connect() is called, so a test can
    // make it first and connect at a moment of its choosing.
    static platform::Result<Connection> Unconnected(std::string host, std::uint16_t port,
                                                    std::chrono::milliseconds timeout = kDefaultTimeout,
                                                    Check check = Check::Loose);
    platform::Status Connect();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    platform::Status SendRaw(std::string_view bytes);
    // Reads one answer; `method` tells whether a body can follow (HEAD never has one).
    platform::Result<Response> ReadResponse(std::string_view method = "GET");
    // True once the peer has closed its side and everything it sent was read;
    // waits up to `wait` for that to happen.
    bool PeerClosed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Every byte the peer sends until it closes (or the timeout passes).
    std::string ReadToEnd();
    // Closes the writing side only (the peer sees end of input).
    void ShutdownWrite();

private:
    Connection(int fd, std::uint32_t addr, std::uint16_t port, Check check)
        : fd_(fd), addr_(addr), port_(port), check_(check) {}
    platform::Status fill();  // reads more bytes into buf_; error on timeout, Eof status via eof_
    platform::Result<std::string> readLine();

    int fd_ = -1;
    std::uint32_t addr_ = 0;  // network order
    std::uint16_t port_ = 0;
    Check check_ = Check::Loose;
    std::string buf_;
    bool eof_ = false;
};

// Opens a connection, sends `raw`, reads one answer (the method is taken from
// the first word of `raw`) and closes.
platform::Result<Response> Send(std::string_view raw, std::string host = "127.0.0.1", std::uint16_t port = 3000,
                                Check check = Check::Loose);

platform::Result<Response> Get(std::string_view path, const Headers& headers = {});
platform::Result<Response> Post(std::string_view path, std::string_view body, const Headers& headers = {});

// The raw bytes of a request: request line, Host, the given headers,
// Content-Length when a body is given (or the method is POST/PUT), Connection: close.
std::string BuildRequest(std::string_view method, std::string_view target, const Headers& headers = {},
                         std::string_view body = {});

}  // namespace testenv::http

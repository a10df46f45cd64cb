#pragma once
// A raw HTTP/1.x client for tests over real sockets: sends bytes as given and
// parses answers strictly enough to see framing faults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/server.hpp"

namespace testhttp {

struct Response {
    std::string statusLine;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;

    // First value of a header (case-insensitive name), nullopt when absent.
    std::optional<std::string> Header(std::string_view name) const;
    std::size_t Count(std::string_view name) const;
};

class Conn {
public:
    explicit Conn(std::uint16_t port);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool Send(std::string_view bytes);
    // Reads one answer; `headRequest` answers have no body. nullopt on EOF or error.
    std::optional<Response> Read(bool headRequest = false);
    // True when the server has closed the connection (EOF with nothing pending).
    bool PeerClosed();
    // All bytes until the server closes.
    std::string ReadToEnd();
    void Close();

private:
    bool fill();
    std::optional<std::string> line();

    int fd_ = -1;
    std::string buf_;
};

// One request on a fresh connection.
std::optional<Response> RoundTrip(std::uint16_t port, std::string_view raw, bool headRequest = false);

// A server on 127.0.0.1 and a free port, serving `handler` until destroyed.
class TestServer {
public:
    explicit TestServer(platform::http::Handler handler, platform::http::ServerLimits limits = {});
    ~TestServer();
    std::uint16_t Port() const { return port_; }

private:
    platform::http::Listener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace testhttp

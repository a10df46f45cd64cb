#pragma once
// The service's HTTP server on 127.0.0.1 and a free port, in this process, for
// tests that drive a handler over real sockets.
#include <cstdint>
#include <thread>

#include "platform/http/server.hpp"

namespace testenv::http {

// Serves `handler` until destroyed.
class TestServer {
public:
    explicit TestServer(platform::http::Handler handler, platform::http::ServerLimits limits = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    platform::http::Listener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace testenv::http

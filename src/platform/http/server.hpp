#pragma once
// The HTTP/1.1 server: one accept loop on the calling thread, one thread (with a
// small stack) per connection, keep-alive and pipelining, whole request bodies
// read before the handler runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/request.hpp"

namespace platform::http {

struct ServerLimits {
    std::size_t maxHeaderBytes = 1 << 20;       // request line and header section together
    std::size_t maxFieldLineBytes = 64 * 1024;  // one header line, name and value
    std::size_t maxFields = 1000;
    std::uint64_t maxBodyBytes = 1 << 20;
    std::size_t threadStackBytes = 256 * 1024;
};

// A bound, listening socket.
class Listener {
public:
    Listener() = default;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Binds and listens on "host:port" (host may be empty for all interfaces;
    // port 0 picks a free one). The error reads like
    // "listen tcp :3000: bind: address already in use".
    static Result<Listener> Listen(std::string_view addr);

    std::uint16_t Port() const noexcept { return port_; }
    int Fd() const noexcept { return fd_; }
    const std::string& Addr() const noexcept { return addr_; }
    // Stops a Serve loop blocked in accept (it then returns an error).
    void Close() noexcept;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string addr_;
};

// Accepts and serves connections until accepting fails for good; temporary
// accept failures (out of descriptors, aborted connections) are retried with a
// growing pause.
Error Serve(Listener& listener, Handler handler, ServerLimits limits = {});

// Listen, then Serve. Returns only when listening or accepting fails.
Error ListenAndServe(std::string_view addr, Handler handler);

}  // namespace platform::http

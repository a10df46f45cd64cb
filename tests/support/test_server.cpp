#include "test_server.hpp"

#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace testenv::http {

TestServer::TestServer(platform::http::Handler handler, platform::http::ServerLimits limits) {
    auto l = platform::http::Listener::Listen("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().message);
    listener_ = std::move(*l);
    port_ = listener_.Port();
    thread_ = std::thread([this, handler = std::move(handler), limits]() mutable {
        (void)platform::http::Serve(listener_, std::move(handler), limits);
    });
}

TestServer::~TestServer() {
    // Shutting the listening socket down ends the accept loop.
    ::shutdown(listener_.Fd(), SHUT_RDWR);
    // The thread is joined before Close, so the listener is no longer in use when it is closed.
    thread_.join();
    listener_.Close();
}

}  // namespace testenv::http

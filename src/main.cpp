#include <mongoc/mongoc.h>

#include <cstdio>
#include <utility>

#include "config/config.hpp"
#include "config/router.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"

int main() {
    // Console lines must reach a pipe as they are written, not at exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The driver's own log lines would reach the console; only ours may.
    mongoc_log_set_handler(nullptr, nullptr);

    // Cursor home, then clear screen.
    std::fwrite("\x1b[H\x1b[2J", 1, 7, stdout);
    std::fflush(stdout);

    config::Execute();
    auto handler = config::RouterFunc();
    auto err = platform::http::ListenAndServe(":3000", std::move(handler));
    platform::log::Fatal(err.message);
}

// Serves the handler chain on the address given as the only argument
// (default "127.0.0.1:18080"), for load runs of GET /.
#include <cstdio>

#include "config/router.hpp"
#include "platform/http/server.hpp"

int main(int argc, char** argv) {
    const char* addr = argc > 1 ? argv[1] : "127.0.0.1:18080";
    auto err = platform::http::ListenAndServe(addr, config::RouterFunc());
    std::fprintf(stderr, "%s\n", err.message.c_str());
    return 1;
}

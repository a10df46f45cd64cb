#include "database/connection.hpp"

#include <mongoc/mongoc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/context/context.hpp"
#include "platform/log/log.hpp"

namespace database {

platform::mongo::Client* client = nullptr;

namespace {

void writeLine(std::string_view line) {
    std::string out(line);
    out += '\n';
    // Written at once, unbuffered: supervisors read these lines while we run.
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) return;  // write errors on standard output are ignored
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string RedactPassword(std::string text, std::string_view uri) {
    // mongodb://user:password@host/...: the password runs from the first ':' of
    // the user part to the last '@' before the host list ends.
    auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return text;
    auto rest = uri.substr(scheme + 3);
    auto end = rest.find_first_of("/?");
    auto authority = rest.substr(0, end);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return text;
    auto userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    if (colon == std::string_view::npos) return text;
    auto password = userinfo.substr(colon + 1);
    if (password.empty()) return text;
    for (auto pos = text.find(password); pos != std::string::npos; pos = text.find(password, pos + 5)) {
        text.replace(pos, password.size(), "*****");
    }
    return text;
}

void ConnectionToMongoDB() {
    // Nothing of the driver's own logging may reach the console.
    mongoc_log_set_handler(nullptr, nullptr);

    // One budget for connect and ping together.
    auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(10));
    const char* env = std::getenv("MONGO_URI");
    const std::string uri = env != nullptr ? env : "";

    auto connected = platform::mongo::Client::Connect(ctx, uri);
    // The handle is kept before its error is looked at (null when none was made).
    client = connected ? connected->release() : nullptr;
    if (!connected) {
        platform::log::Fatal("[MongoDB] Connection Failed: " + RedactPassword(connected.error().message, uri));
    }
    if (auto pinged = client->Ping(ctx); !pinged) {
        platform::log::Fatal("[MongoDB] Failed to ping the database: " + RedactPassword(pinged.error().message, uri));
    }
    writeLine("[MongoDB] Connection Successful");
    cancel();
}

}  // namespace database

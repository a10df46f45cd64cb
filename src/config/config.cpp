#include "config/config.hpp"

#include <cstdio>

#include "database/connection.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/log/log.hpp"

namespace config {

void loadEnvironment() {
    // The parser's own text is not shown: the file may hold secrets.
    if (!platform::dotenv::Load(".env")) platform::log::Fatal("Error to load .env file");
}

void Execute() {
    loadEnvironment();
    database::ConnectionToMongoDB();
    // Flushed at once: supervisors read these lines through a pipe while we run.
    std::fputs("[Config] Loaded Succesful\n", stdout);
    std::fflush(stdout);
}

}  // namespace config

#pragma once
// The process-wide database client and the start-up step that sets it.
#include "platform/mongo/client.hpp"

namespace database {

// Set once by ConnectionToMongoDB before serving, read afterwards without a
// lock; never closed. Null until then.
extern platform::mongo::Client* client;

// Connects to the server named by MONGO_URI and pings it, both within one
// 10-second budget; sets `client` and prints "[MongoDB] Connection Successful".
// On failure it logs the reason and ends the process with exit status 1.
void ConnectionToMongoDB();

// `text` with the password of connection string `uri` (if it has one) masked,
// so that no error line can carry it.
std::string RedactPassword(std::string text, std::string_view uri);

}  // namespace database

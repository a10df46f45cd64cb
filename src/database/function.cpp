#include "database/function.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "database/connection.hpp"
#include "platform/context/context.hpp"
#include "platform/log/log.hpp"

namespace database {

platform::mongo::Collection Collection(std::string_view collection) {
    if (client == nullptr) platform::log::Fatal("[MongoDB] Client is not connected");
    const char* db = std::getenv("MONGO_DB");
    return client->GetDatabase(db != nullptr ? db : "").GetCollection(std::string(collection));
}

platform::Status CreateIndex(std::string_view collection, std::string_view field, bool unique) {
    // Index creation is not the request's work: it gets its own time.
    auto [ctx, cancel] =
        platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(5));
    auto coll = Collection(collection);
    auto created = coll.CreateIndex(ctx, field, unique);
    if (!created) return platform::Fail(IndexError(field, std::move(created.error())));
    return {};
}

platform::Error IndexError(std::string_view field, platform::Error err) {
    if (platform::mongo::IsDuplicateKeyError(err)) return platform::Error(std::string(field) + " already exists");
    return err;
}

}  // namespace database

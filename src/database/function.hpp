#pragma once
// Collection handles in the configured database, and index creation.
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/mongo/client.hpp"

namespace database {

// The handle of `collection` in the database named by MONGO_DB, read anew on
// every call (unset reads as empty; operations then fail with "database name
// cannot be empty"). No server contact. Ends the process when no client is set.
platform::mongo::Collection Collection(std::string_view collection);

// A fresh, empty record of a stored type together with its collection handle.
template <class T>
std::pair<T, platform::mongo::Collection> Schema(std::string_view collection) {
    T record{};
    return {std::move(record), Collection(collection)};
}

// An ascending index on `field` of `collection` ("unique" sent as given), under
// a 5-second deadline of its own that does not depend on any caller. A
// duplicate-key answer becomes "<field> already exists".
platform::Status CreateIndex(std::string_view collection, std::string_view field, bool unique);

// What CreateIndex reports when creating the index on `field` failed with `err`.
platform::Error IndexError(std::string_view field, platform::Error err);

}  // namespace database

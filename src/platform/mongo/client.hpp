#pragma once
// A small RAII layer over libmongoc: one client pool shared by every thread,
// database and collection handles that are plain values (no server contact),
// and the few operations the service needs. Every operation that reaches the
// server takes a context and ends by its deadline, also when the server stops
// answering: reads and writes on the pool's connections are cut at the
// deadline, server selection is retried in short slices until it, and
// server-side work carries maxTimeMS.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/error.hpp"
#include "platform/mongo/bson.hpp"

struct _mongoc_client_pool_t;

namespace platform::mongo {

class Collection;

class Database {
public:
    const std::string& Name() const noexcept { return name_; }
    // A handle only: nothing is checked and the server is not contacted.
    Collection GetCollection(std::string name) const;

private:
    friend class Client;
    friend class Collection;
    Database(const class Client* client, std::string name) : client_(client), name_(std::move(name)) {}

    const Client* client_;
    std::string name_;
};

class Collection {
public:
    const std::string& DatabaseName() const noexcept { return db_; }
    const std::string& Name() const noexcept { return name_; }

    // One document equal to `filter`, or an error of kind NoDocuments
    // ("mongo: no documents in result") when none matches.
    Result<Document> FindOne(const ContextPtr& ctx, const Document& filter) const;

    // Inserts `doc` (which must not hold `_id`) with a new ObjectId put first
    // under `_id`, and gives that identifier back. A refused write is an error
    // of kind WriteFailure carrying the write errors and write-concern error.
    Result<ObjectId> InsertOne(const ContextPtr& ctx, const Document& doc) const;

    // An ascending index on `field`, named `<field>_1`, with "unique" always
    // sent as given. Gives the index name back.
    Result<std::string> CreateIndex(const ContextPtr& ctx, std::string_view field, bool unique) const;

    // The index descriptions as the server lists them (for checks and tests).
    Result<std::vector<Document>> ListIndexes(const ContextPtr& ctx) const;
    Result<std::int64_t> CountDocuments(const ContextPtr& ctx, const Document& filter) const;
    Status Drop(const ContextPtr& ctx) const;

private:
    friend class Database;
    Collection(const Client* client, std::string db, std::string name)
        : client_(client), db_(std::move(db)), name_(std::move(name)) {}

    const Client* client_;
    std::string db_;
    std::string name_;
};

class Client {
public:
    // Parses `uri` and builds the pool; the server is not contacted, so only
    // faults in the connection string (and an expired context) are reported,
    // with the driver's own message. When the string sets no
    // serverSelectionTimeoutMS, a short one is added: selection is retried in
    // such slices until the operation's deadline.
    static Result<std::unique_ptr<Client>> Connect(const ContextPtr& ctx, std::string_view uri);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // {"ping": 1} on "admin" with the client's read preference.
    Status Ping(const ContextPtr& ctx) const;

    // A handle only: nothing is checked and the server is not contacted.
    Database GetDatabase(std::string name) const { return Database(this, std::move(name)); }

    _mongoc_client_pool_t* Pool() const noexcept { return pool_; }

private:
    explicit Client(_mongoc_client_pool_t* pool) : pool_(pool) {}

    _mongoc_client_pool_t* pool_;
};

// True when `err` says a unique index refused a duplicate key: a server error
// or a write failure (write-concern error or any write error) with code 11000,
// 11001 or 12582, or code 16460 with " E11000 " in its message.
bool IsDuplicateKeyError(const Error& err);

// The text of the error that FindOne gives when nothing matches.
inline constexpr std::string_view kNoDocuments = "mongo: no documents in result";
// What every operation on a database with an empty name fails with.
inline constexpr std::string_view kEmptyDatabaseName = "database name cannot be empty";

}  // namespace platform::mongo

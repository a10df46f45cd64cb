/*
 * Reads and writes the "users" collection through the MongoDB C driver, bypassing the service.
 * Tests use it to plant documents the service would refuse, such as duplicate e-mails, and to
 * inspect exactly what was stored. The constructor initialises the driver once per process and
 * owns one client, which the destructor frees. Each method takes a collection handle, does one
 * operation and releases every handle it made before throwing on a driver error.
 */
#pragma once
// Direct access to the service's database through the driver, for checks and
// set-ups the service itself would never make.
#include <mongoc/mongoc.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace authtest {

class RawStore {
public:
    RawStore(const std::string& uri, const std::string& db) : db_(db) {
        // mongoc_init runs only the first time any RawStore is built. The comma expression yields
        // true to initialise the function-local static, whose initialisation C++ runs once even
        // across threads.
        static const bool once = (mongoc_init(), true);
        (void)once;
        client_ = mongoc_client_new(uri.c_str());
        // A null client means the URI could not be parsed; throwing keeps an object with no client
        // from existing.
        if (client_ == nullptr) throw std::runtime_error("bad test database URI");
    }
    ~RawStore() { mongoc_client_destroy(client_); }
    // Copying is deleted because two copies would both destroy the one client they share.
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    // Every stored user with this e-mail address, as relaxed extended JSON.
    std::vector<nlohmann::json> UsersWithEmail(const std::string& email) {
        mongoc_collection_t* users = mongoc_client_get_collection(client_, db_.c_str(), "users");
        bson_t* filter = BCON_NEW("email", BCON_UTF8(email.c_str()));
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(users, filter, nullptr, nullptr);
        std::vector<nlohmann::json> out;
        const bson_t* doc;
        while (mongoc_cursor_next(cursor, &doc)) {
            char* text = bson_as_relaxed_extended_json(doc, nullptr);
            // Relaxed extended JSON shows an ObjectId as {"$oid": "..."}, the shape the end-to-end
            // test reads from "_id".
            out.push_back(nlohmann::json::parse(text));
            bson_free(text);
        }
        bson_error_t error;
        // mongoc_cursor_next returns false both at the end and on error, so the error is checked
        // only after the loop.
        bool failed = mongoc_cursor_error(cursor, &error);
        mongoc_cursor_destroy(cursor);
        bson_destroy(filter);
        mongoc_collection_destroy(users);
        // Every handle is freed before throwing, so a failed find leaks nothing.
        if (failed) throw std::runtime_error(std::string("find failed: ") + error.message);
        return out;
    }

    // Inserts a user document as given, with no index made first.
    void InsertUser(const std::string& username, const std::string& email, const std::string& password) {
        mongoc_collection_t* users = mongoc_client_get_collection(client_, db_.c_str(), "users");
        bson_t* doc = BCON_NEW("username", BCON_UTF8(username.c_str()), "email", BCON_UTF8(email.c_str()),
                               "password", BCON_UTF8(password.c_str()));
        bson_error_t error;
        // No unique index exists in a fresh collection, so the same e-mail can be inserted twice
        // here.
        bool ok = mongoc_collection_insert_one(users, doc, nullptr, nullptr, &error);
        bson_destroy(doc);
        mongoc_collection_destroy(users);
        if (!ok) throw std::runtime_error(std::string("insert failed: ") + error.message);
    }

private:
    std::string db_;
    mongoc_client_t* client_ = nullptr;
};

}  // namespace authtest

#pragma once
// The stored user record: one document of "users" per user.
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/mongo/bson.hpp"
#include "platform/mongo/client.hpp"

namespace schema {

struct User {
    std::string ID;        // _id: the ObjectId as 24 lowercase hexadecimal characters
    std::string Username;  // username
    std::string Email;     // email
    std::string Password;  // password: the bcrypt hash text, never the password
};

// A fresh User and the handle of "users".
std::pair<User, platform::mongo::Collection> UserSchema();

// Fills `user` from `doc` by key; keys the document lacks leave their field empty.
platform::Status DecodeUser(const platform::mongo::Document& doc, User& user);

}  // namespace schema

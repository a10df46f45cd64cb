#pragma once
// The user store: users of the collection "users", found by user name and
// e-mail address together, and inserted one at a time.
#include <string_view>

#include "database/schema/users.hpp"
#include "platform/context/context.hpp"
#include "platform/error.hpp"

namespace repository {

// The user whose user name and e-mail address are exactly these texts, or
// "user not found"; any other database error unchanged.
platform::Result<schema::User> FindUser(const platform::ContextPtr& ctx, std::string_view username,
                                        std::string_view email);

// Stores `user`'s Username, Email and Password (its ID is ignored) and gives the
// stored record back as read by its new identifier. "user already exists" when
// the e-mail address is taken; any other database error unchanged.
platform::Result<schema::User> InsertUser(const platform::ContextPtr& ctx, const schema::User& user);

}  // namespace repository

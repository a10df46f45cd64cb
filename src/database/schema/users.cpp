/*
 * Ties the User record to the "users" collection, and fills a User from a stored document one text
 * field at a time.
 */
#include "database/schema/users.hpp"

#include "database/function.hpp"

namespace schema {

std::pair<User, platform::mongo::Collection> UserSchema() { return database::Schema<User>("users"); }

platform::Status DecodeUser(const platform::mongo::Document& doc, User& user) {
    struct Field {
        const char* key;
        std::string User::*member;
    };
    static constexpr Field fields[] = {
        {"_id", &User::ID}, {"username", &User::Username}, {"email", &User::Email}, {"password", &User::Password}};
    // Fields are decoded in table order, and the first failure returns at once, so fields filled
    // before it stay set in `user`.
    for (const auto& f : fields) {
        auto value = doc.DecodeText(f.key);
        if (!value) return platform::Fail(std::move(value.error()));
        user.*f.member = std::move(*value);
    }
    return {};
}

}  // namespace schema

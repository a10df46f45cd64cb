#include "database/repository/user_repository.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

#include "database/function.hpp"

namespace repository {
namespace {

bool hasDuplicateWriteError(const platform::Error& err) {
    if (err.kind != platform::ErrorKind::WriteFailure) return false;
    for (const auto& w : err.writeErrors) {
        if (w.message.find("E11000") != std::string::npos) return true;
    }
    return false;
}

// The unique index on email is what keeps two users from sharing an address.
// Made sure of before the first insertion into each database this process
// writes to, so that concurrent sign-ups with one address can never both be
// stored; a failed attempt is tried again at the next insertion. The lock is
// held across the creation so that first insertions queue behind one attempt.
platform::Status ensureEmailIndex() {
    static std::mutex mu;
    static std::unordered_set<std::string> ready;  // database names
    const char* env = std::getenv("MONGO_DB");
    std::string db = env != nullptr ? env : "";
    std::lock_guard lock(mu);
    if (ready.contains(db)) return {};
    auto created = database::CreateIndex("users", "email", true);
    if (!created) return created;
    ready.insert(std::move(db));
    return {};
}

}  // namespace

platform::Result<schema::User> FindUser(const platform::ContextPtr& ctx, std::string_view username,
                                        std::string_view email) {
    auto [user, users] = schema::UserSchema();
    platform::mongo::Document filter;
    filter.AppendText("username", username).AppendText("email", email);
    auto found = users.FindOne(ctx, filter);
    if (!found) {
        if (found.error().kind == platform::ErrorKind::NoDocuments) return platform::Fail("user not found");
        return platform::Fail(std::move(found.error()));
    }
    if (auto decoded = schema::DecodeUser(*found, user); !decoded) return platform::Fail(std::move(decoded.error()));
    return user;
}

platform::Result<schema::User> InsertUser(const platform::ContextPtr& ctx, const schema::User& user) {
    if (auto e = ctx->Err()) return platform::Fail(std::move(*e));
    if (auto indexed = ensureEmailIndex(); !indexed) return platform::Fail(std::move(indexed.error()));

    auto [unused, users] = schema::UserSchema();
    (void)unused;
    platform::mongo::Document doc;
    doc.AppendText("username", user.Username).AppendText("email", user.Email).AppendText("password", user.Password);
    auto id = users.InsertOne(ctx, doc);
    if (!id) {
        if (hasDuplicateWriteError(id.error())) return platform::Fail("user already exists");
        return platform::Fail(std::move(id.error()));
    }

    auto [stored, again] = schema::UserSchema();
    platform::mongo::Document byId;
    byId.AppendObjectId("_id", *id);
    auto found = again.FindOne(ctx, byId);
    if (!found) return platform::Fail(std::move(found.error()));
    if (auto decoded = schema::DecodeUser(*found, stored); !decoded) return platform::Fail(std::move(decoded.error()));
    return stored;
}

}  // namespace repository

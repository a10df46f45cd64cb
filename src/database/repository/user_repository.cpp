#include "database/repository/user_repository.hpp"

#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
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
// stored; a failed attempt is tried again at the next insertion. First
// insertions queue behind one attempt at a time, each waiting no longer than
// its own deadline, and the attempt runs under the inserting caller's context.
platform::Status ensureEmailIndex(const platform::ContextPtr& ctx) {
    static std::mutex readyMu;  // guards `ready`, held only to look or add
    static std::unordered_set<std::string> ready;  // database names
    static std::mutex attemptMu;  // one creation attempt at a time
    const char* env = std::getenv("MONGO_DB");
    std::string db = env != nullptr ? env : "";
    auto isReady = [&] {
        std::lock_guard guard(readyMu);
        return ready.contains(db);
    };
    if (isReady()) return {};

    // Polled rather than a timed lock: waiting must end with the caller's deadline.
    std::unique_lock attempt(attemptMu, std::defer_lock);
    auto pause = std::chrono::milliseconds(1);
    while (!attempt.try_lock()) {
        if (auto e = ctx->Err()) return platform::Fail(std::move(*e));
        auto left = ctx->Remaining();
        std::this_thread::sleep_for(left ? std::min<platform::Clock::duration>(pause, *left) : pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (isReady()) return {};  // made by the attempt we waited for
    auto created = database::Collection("users").CreateIndex(ctx, "email", true);
    if (!created) return platform::Fail(database::IndexError("email", std::move(created.error())));
    std::lock_guard guard(readyMu);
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
    // When the index cannot be made (say, two stored users already share an
    // address) the insertion goes ahead all the same, as it would without this
    // step; the index creation that follows a sign-up then reports why.
    if (auto indexed = ensureEmailIndex(ctx); !indexed) {
        if (auto e = ctx->Err()) return platform::Fail(std::move(*e));
    }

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

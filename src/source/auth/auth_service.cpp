#include "source/auth/auth_service.hpp"

#include "database/function.hpp"
#include "database/repository/user_repository.hpp"
#include "key/token.hpp"
#include "source/utils/crypto.hpp"

namespace auth {
namespace {

platform::ContextPtr orBackground(const platform::ContextPtr& ctx) {
    return ctx ? ctx : platform::Context::Background();
}

}  // namespace

platform::Result<std::string> AuthService::signIn(const platform::ContextPtr& ctx, std::string_view username,
                                                  std::string_view email, std::string_view password) const {
    // `cancel` releases the derived context on every way out.
    auto [opCtx, cancel] = platform::Context::WithTimeout(orBackground(ctx), kOperationTimeout);

    auto user = repository::FindUser(opCtx, username, email);
    if (!user) return platform::Fail(std::move(user.error()));

    if (!utils::CheckPassword(user->Password, password)) return platform::Fail("invalid password");

    // The token names the user by the stored identifier, which is stable,
    // unlike the user name, which need not even be unique.
    return key::GenerateJWT(user->ID);
}

platform::Result<std::string> AuthService::signUp(const platform::ContextPtr& ctx, std::string_view username,
                                                  std::string_view email, std::string_view password) const {
    // Started before hashing, so the hash counts against the same budget.
    auto [opCtx, cancel] = platform::Context::WithTimeout(orBackground(ctx), kOperationTimeout);

    auto hash = utils::EncryptPassword(password);
    if (!hash) return platform::Fail(std::move(hash.error()));

    schema::User user;
    user.Username = std::string(username);
    user.Email = std::string(email);
    user.Password = std::move(*hash);
    auto stored = repository::InsertUser(opCtx, user);
    if (!stored) return platform::Fail(std::move(stored.error()));

    // Makes sure of the unique e-mail index under a deadline of its own; the
    // user stays stored even when this fails.
    if (auto indexed = database::CreateIndex("users", "email", true); !indexed) {
        return platform::Fail(std::move(indexed.error()));
    }
    return std::move(stored->ID);
}

}  // namespace auth

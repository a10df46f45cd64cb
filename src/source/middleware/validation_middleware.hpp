#pragma once
// Wraps a handler so that it only ever sees a request whose JSON body decoded
// into a fresh record of type T and passed the record's declared checks and its
// own "Valid" rules. The record reaches the handler as a T* under dtoKey, in a
// context derived from the request's; any failure is answered 400 here.
//
// A record type T provides:
//   static constexpr std::string_view TypeName;
//   std::array<platform::json::TextField, N> JsonFields();
//   std::array<platform::validator::Field, N> Checks() const;
//   static std::span<const platform::validator::NamedRule<T>> Rules();
#include <algorithm>
#include <any>
#include <string>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/error.hpp"
#include "platform/http/request.hpp"
#include "platform/json/reader.hpp"
#include "platform/validator/rules.hpp"
#include "platform/validator/validator.hpp"
#include "source/middleware/ctx_key.hpp"
#include "source/middleware/sendJson.hpp"

namespace middleware {

// The one record validator of the process, made before serving and only read
// afterwards.
extern const platform::validator::Validate validate;

// Runs the record's rules whose names begin with "Valid", in ascending byte
// order of their names, on the record itself; the first error ends the run.
template <class T>
platform::Status runCustomValidator(T& record) {
    constexpr std::string_view prefix = "Valid";
    std::vector<const platform::validator::NamedRule<T>*> rules;
    for (const auto& rule : T::Rules()) {
        if (rule.name.starts_with(prefix)) rules.push_back(&rule);
    }
    std::sort(rules.begin(), rules.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* rule : rules) {
        platform::validator::RuleResults results = rule->call(record);
        if (results.size() != 1) {
            return platform::Fail("method" + std::string(rule->name) + " should return a error");
        }
        if (const auto* status = std::any_cast<platform::Status>(&results.front()); status && !*status) {
            return *status;
        }
    }
    return {};
}

// When the body ran out because it could not be received whole, why it could
// not is the better answer than "unexpected EOF".
inline platform::Error readFailure(const platform::http::Body& body, platform::Error decodeError) {
    if (decodeError.message != "EOF" && decodeError.message != "unexpected EOF") return decodeError;
    platform::http::Body probe = body;  // ReadAll consumes; only this copy is read
    if (auto all = probe.ReadAll(); !all) return all.error();
    return decodeError;
}

template <class T>
platform::http::Handler ValidatorMiddleware(platform::http::Handler next) {
    return [next = std::move(next)](platform::http::ResponseWriter& res, platform::http::Request& req) {
        T record{};

        auto fields = record.JsonFields();
        auto read = platform::json::DecodeRecord(req.GetBody().Unread(), T::TypeName, fields);
        if (!read) {
            sendJSON(res, "Invalid JSON: " + readFailure(req.GetBody(), read.error()).message, 400);
            return;
        }
        // What follows the value stays for later readers of the body.
        req.GetBody().Consume(*read);

        auto checks = std::as_const(record).Checks();
        if (auto checked = validate.Struct(T::TypeName, checks); !checked) {
            sendJSON(res, "Validation error: " + checked.error().message, 400);
            return;
        }

        if (auto ruled = runCustomValidator(record); !ruled) {
            sendJSON(res, "Custom validation error: " + ruled.error().message, 400);
            return;
        }

        // The record lives in this frame until `next` returns.
        platform::http::Request withRecord =
            req.WithContext(platform::Context::WithValue(req.Ctx(), dtoKey, std::any(&record)));
        next(res, withRecord);
    };
}

}  // namespace middleware

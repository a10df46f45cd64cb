/*
 * Routes requests by exact path or prefix. ServeHTTP first redirects any path that CleanPath would
 * change, then tries routes in registration order; the first match wins and is wrapped in the
 * router's middleware. A route with a Subrouter hands over to it once its own path and method
 * checks pass. A method mismatch anywhere turns a final miss into 405 instead of 404.
 */
#include "platform/http/router.hpp"

#include <algorithm>
#include <cctype>

#include "platform/http/answers.hpp"
#include "platform/http/path.hpp"

namespace platform::http {
namespace {

std::string withoutFinalSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// The request's URL with `path` in place of its own, the query kept as sent.
std::string locationFor(const Request& r, std::string_view path) {
    // The path is decoded, so it is escaped again; the query was never decoded and is copied raw.
    // Path "/a b" with target "/x?" gives "/a%20b?".
    std::string loc = EscapePath(path);
    if (r.Msg().hasQuery) {
        loc.push_back('?');
        loc += r.RawQuery();
    }
    return loc;
}

}  // namespace

Route::Route(Kind kind, std::string tpl, bool strictSlash, Handler h)
    : kind_(kind), template_(std::move(tpl)), strictSlash_(strictSlash), handler_(std::move(h)) {}

Route& Route::Methods(std::initializer_list<std::string_view> methods) {
    for (auto m : methods) {
        std::string up(m);
        // The request method is compared as received, so a request with method "get" matches no
        // listed method.
        for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        methods_.push_back(std::move(up));
    }
    return *this;
}

Router& Route::Subrouter() {
    if (!sub_) {
        sub_ = std::make_unique<Router>();
        sub_->strictSlash_ = strictSlash_;
        // The sub-router's templates carry this full template as their prefix; strictSlash is
        // copied now and later changes do not reach it.
        sub_->prefix_ = template_;
    }
    return *sub_;
}

Route::Match Route::match(const Request& r, Handler& out) const {
    if (!valid_) return Match::No;
    const std::string& path = r.Path();
    bool slashDiffers = false;
    if (kind_ == Kind::Prefix) {
        // Plain byte comparison, so prefix "/api" also matches "/apix".
        if (path.compare(0, template_.size(), template_) != 0) return Match::No;
    } else if (path != template_) {
        if (!strictSlash_) return Match::No;
        // One final "/" more or less than the template.
        std::string_view p(path), t(template_);
        if (!p.empty() && p.back() == '/' && p.substr(0, p.size() - 1) == t) {
            slashDiffers = true;
        } else if (!t.empty() && t.back() == '/' && t.substr(0, t.size() - 1) == p) {
            slashDiffers = true;
        } else {
            return Match::No;
        }
    }

    bool methodOk = methods_.empty() ||
                    std::find(methods_.begin(), methods_.end(), r.Method()) != methods_.end();
    // Reported so the router answers 405 if no later route matches.
    if (!methodOk) return Match::MethodMismatch;

    if (sub_) {
        switch (sub_->match(r, out)) {
            case Router::Outcome::Matched: return Match::Yes;
            case Router::Outcome::MethodMismatch: return Match::MethodMismatch;
            case Router::Outcome::NotFound: return Match::No;
        }
    }
    // Reached only without a Subrouter. A request for "/a/" on template "/a" redirects to "/a",
    // and the reverse case adds the slash.
    if (slashDiffers) {
        std::string target = path;
        if (target.back() == '/') target.pop_back();
        else target.push_back('/');
        out = [loc = locationFor(r, target)](ResponseWriter& w, Request& req) { Redirect(w, req, loc, 301); };
    } else {
        out = handler_;
    }
    // A PathPrefix route without a subrouter has no handler and answers 404.
    if (!out) out = NotFound;
    return Match::Yes;
}

Router::~Router() = default;

Router& Router::StrictSlash(bool on) {
    strictSlash_ = on;
    return *this;
}

Route& Router::HandleFunc(std::string path, Handler h) {
    // An empty path is valid only inside a subrouter, where it names the prefix itself.
    bool valid = !path.empty() ? path.front() == '/' : !prefix_.empty();
    // Prefix "/api/" with "/users" gives "/api/users".
    std::string tpl = prefix_.empty() ? path : withoutFinalSlashes(prefix_) + path;
    routes_.push_back(std::unique_ptr<Route>(new Route(Route::Kind::Path, std::move(tpl), strictSlash_, std::move(h))));
    routes_.back()->valid_ = valid;
    return *routes_.back();
}

Route& Router::PathPrefix(std::string prefix) {
    bool valid = !prefix.empty() ? prefix.front() == '/' : !prefix_.empty();
    std::string tpl = prefix_.empty() ? prefix : withoutFinalSlashes(prefix_) + prefix;
    routes_.push_back(std::unique_ptr<Route>(new Route(Route::Kind::Prefix, std::move(tpl), strictSlash_, nullptr)));
    routes_.back()->valid_ = valid;
    return *routes_.back();
}

void Router::Use(Middleware m) { middleware_.push_back(std::move(m)); }

Router::Outcome Router::match(const Request& r, Handler& out) const {
    bool methodMismatch = false;
    for (const auto& route : routes_) {
        switch (route->match(r, out)) {
            case Route::Match::Yes:
                // Innermost first, so that the first attached ends up outermost.
                for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) out = (*it)(std::move(out));
                return Outcome::Matched;
            case Route::Match::MethodMismatch:
                methodMismatch = true;
                break;
            case Route::Match::No:
                break;
        }
    }
    return methodMismatch ? Outcome::MethodMismatch : Outcome::NotFound;
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) const {
    const std::string& path = r.Path();
    std::string clean = CleanPath(path);
    // "/a//b/../c" redirects to "/a/c" with the query kept, and with no body or Content-Type.
    if (clean != path) {
        w.GetHeader().Set("Location", locationFor(r, clean));
        w.WriteHeader(301);
        return;
    }
    Handler h;
    switch (match(r, h)) {
        case Outcome::Matched:
            h(w, r);
            return;
        case Outcome::MethodMismatch:
            // Sent with no body and no Allow header.
            w.WriteHeader(405);
            return;
        case Outcome::NotFound:
            NotFound(w, r);
            return;
    }
}

// The handler shares ownership of the router, keeping it alive while any copy exists.
Handler AsHandler(std::shared_ptr<const Router> router) {
    return [router = std::move(router)](ResponseWriter& w, Request& r) { router->ServeHTTP(w, r); };
}

}  // namespace platform::http

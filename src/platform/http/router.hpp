#pragma once
// A path router: exact path templates with optional strict-slash redirects,
// plain-text path prefixes with sub-routers and their own middleware, routes
// restricted to methods, path cleaning, and the default 404 and 405 answers.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"

namespace platform::http {

class Router;

class Route {
public:
    // Restricts the route to these methods (turned to upper case here; request
    // methods are compared as sent).
    Route& Methods(std::initializer_list<std::string_view> methods);
    // A router for the paths under this route's prefix; owned by this route.
    Router& Subrouter();

private:
    friend class Router;
    enum class Kind { Path, Prefix };
    enum class Match { No, MethodMismatch, Yes };

    Route(Kind kind, std::string tpl, bool strictSlash, Handler h);
    Match match(const Request& r, Handler& out) const;

    Kind kind_;
    std::string template_;  // full template, parent prefixes included
    bool valid_ = true;     // a template must start with "/"
    bool strictSlash_ = false;
    Handler handler_;
    std::vector<std::string> methods_;
    std::unique_ptr<Router> sub_;
};

class Router {
public:
    Router() = default;
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;
    ~Router();

    // With strict slash, a path template also matches the path with one final
    // "/" more or less, and that path is redirected to the template's form.
    // Applies to routes added after the call.
    Router& StrictSlash(bool on);
    Route& HandleFunc(std::string path, Handler h);
    Route& PathPrefix(std::string prefix);
    // Wraps handlers of routes that matched fully; the first attached runs outermost.
    void Use(Middleware m);

    void ServeHTTP(ResponseWriter& w, Request& r) const;

private:
    friend class Route;
    enum class Outcome { NotFound, MethodMismatch, Matched };
    Outcome match(const Request& r, Handler& out) const;

    std::string prefix_;  // the enclosing route's prefix, for sub-routers
    bool strictSlash_ = false;
    std::vector<std::unique_ptr<Route>> routes_;
    std::vector<Middleware> middleware_;
};

Handler AsHandler(std::shared_ptr<const Router> router);

}  // namespace platform::http

/*
 * Tests platform::http::Router directly. makeRouter builds a fresh router per case with strict
 * slash, method-limited routes, a duplicate path, a template ending in "/", a route open to any
 * method and a "/auth" subrouter with two tracing middleware. A table of method and target pairs
 * checks status, exact body, Location and whether the group's middleware ran. Further tests check
 * which headers the 404, 301 and 405 answers carry, how Location is escaped from the decoded path,
 * and that StrictSlash affects only routes added after it and carries into subrouters.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/http/router.hpp"
#include "recording_writer.hpp"

namespace {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Router;

Handler tagged(std::string tag) {
    // The body is the tag, so it shows which handler answered; the write result is discarded.
    return [tag](ResponseWriter& w, Request&) { (void)w.Write(tag); };
}

// Each middleware notes its name on the answer before passing on.
platform::http::Middleware tracing(std::string name) {
    // Adds its name to X-Trace before calling next; with first registered before second, the table
    // expects the values "first" then "second", so the first-registered middleware runs outermost.
    return [name](Handler next) -> Handler {
        return [name, next](ResponseWriter& w, Request& r) {
            w.GetHeader().Add("X-Trace", name);
            next(w, r);
        };
    };
}

// The router under test: strict slash, an index, a route for two methods, a
// later duplicate that must never win, a template with a final "/", and a group
// with two middleware.
std::shared_ptr<Router> makeRouter() {
    auto r = std::make_shared<Router>();
    r->StrictSlash(true);
    r->HandleFunc("/", tagged("index")).Methods({"GET"});
    // The table expects this lower-case "post" to accept a POST request, while a request whose
    // method is "get" gets 405.
    r->HandleFunc("/a", tagged("a")).Methods({"GET", "post"});
    // Same path as the route above; the table expects GET /a to answer "a", so this later route
    // never wins.
    r->HandleFunc("/a", tagged("a-again")).Methods({"GET"});
    // With strict slash, GET /dir redirects to /dir/, while POST /dir gives 405 because the method
    // does not match.
    r->HandleFunc("/dir/", tagged("dir")).Methods({"GET"});
    // No Methods limit, so any method is served; DELETE /any answers 200.
    r->HandleFunc("/any", tagged("any"));
    auto& group = r->PathPrefix("/auth").Subrouter();
    group.Use(tracing("first"));
    group.Use(tracing("second"));
    group.HandleFunc("/sign-in", tagged("sign-in")).Methods({"POST"});
    group.HandleFunc("/sign-up", tagged("sign-up")).Methods({"POST"});
    return r;
}

struct RouteCase {
    const char* method;
    const char* target;
    int status;
    const char* body;      // exact body
    const char* location;  // nullptr: no Location
    bool traced;           // the group's middleware ran (first, then second)
};

class RouterTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouterTest, Dispatch) {
    const auto& c = GetParam();
    auto router = makeRouter();
    auto req = testenv::MakeRequest(c.method, c.target);
    testenv::RecordingWriter w;
    router->ServeHTTP(w, req);
    const std::string what = std::string(c.method) + " " + c.target;
    EXPECT_EQ(w.status == 0 ? 200 : w.status, c.status) << what;
    EXPECT_EQ(w.body, c.body) << what;
    if (c.location) {
        EXPECT_EQ(w.header.Get("Location"), c.location) << what;
    } else {
        EXPECT_FALSE(w.header.Has("Location")) << what;
    }
    // The group's middleware trace appears only when a route in the group matched both path and
    // method: GET /auth/sign-in is 405 with no trace, while the POST trailing-slash redirects
    // under /auth carry it.
    std::vector<std::string_view> trace = w.header.Values("X-Trace");
    if (c.traced) {
        EXPECT_EQ(trace, (std::vector<std::string_view>{"first", "second"})) << what;
    } else {
        EXPECT_TRUE(trace.empty()) << what;
    }
}

// The HTML body sent with a GET redirect to "/a".
const char* kToA = "<a href=\"/a\">Moved Permanently</a>.\n\n";

// Rows to note: a GET redirect carries an HTML link body while POST redirects have none; the query
// is kept after the cleaned path, even an empty one as in "/a/?" to "/a?"; "/auth" alone and
// "/authx/..." are 404; "//auth/sign-in" is cleaned and redirected before the group is reached, so
// no trace.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterTest,
    ::testing::Values(
        RouteCase{"GET", "/", 200, "index", nullptr, false},
        RouteCase{"GET", "/a", 200, "a", nullptr, false},
        RouteCase{"POST", "/a", 200, "a", nullptr, false},
        RouteCase{"PUT", "/a", 405, "", nullptr, false},
        RouteCase{"get", "/a", 405, "", nullptr, false},
        RouteCase{"DELETE", "/any", 200, "any", nullptr, false},
        RouteCase{"GET", "/a/", 301, kToA, "/a", false},
        RouteCase{"POST", "/a/", 301, "", "/a", false},
        RouteCase{"PUT", "/a/", 405, "", nullptr, false},
        RouteCase{"POST", "/a/?x=1&y", 301, "", "/a?x=1&y", false},
        RouteCase{"POST", "/dir", 405, "", nullptr, false},
        RouteCase{"GET", "/dir", 301, "<a href=\"/dir/\">Moved Permanently</a>.\n\n", "/dir/", false},
        RouteCase{"GET", "/dir/", 200, "dir", nullptr, false},
        RouteCase{"GET", "/a//", 301, "", "/a/", false},
        RouteCase{"GET", "/nothing", 404, "404 page not found\n", nullptr, false},
        RouteCase{"GET", "/a/b", 404, "404 page not found\n", nullptr, false},
        RouteCase{"POST", "/auth/sign-in", 200, "sign-in", nullptr, true},
        RouteCase{"POST", "/auth/sign-up", 200, "sign-up", nullptr, true},
        RouteCase{"POST", "/auth/sign-in/", 301, "", "/auth/sign-in", true},
        RouteCase{"POST", "/auth/sign-in/?next=%2F", 301, "", "/auth/sign-in?next=%2F", true},
        RouteCase{"GET", "/auth/sign-in", 405, "", nullptr, false},
        RouteCase{"GET", "/auth/sign-in/", 405, "", nullptr, false},
        RouteCase{"POST", "/auth/other", 404, "404 page not found\n", nullptr, false},
        RouteCase{"POST", "/auth", 404, "404 page not found\n", nullptr, false},
        RouteCase{"POST", "/authx/sign-in", 404, "404 page not found\n", nullptr, false},
        RouteCase{"POST", "//auth/sign-in", 301, "", "/auth/sign-in", false},
        RouteCase{"GET", "/auth/../", 301, "", "/", false},
        RouteCase{"GET", "/x/./a?q=1", 301, "", "/x/a?q=1", false},
        RouteCase{"GET", "/a?", 200, "a", nullptr, false},
        RouteCase{"GET", "/a/?", 301, "<a href=\"/a?\">Moved Permanently</a>.\n\n", "/a?", false}),
    [](const auto& info) {
        // Names are index, "_", method, then the target with every non-alphanumeric byte as '_',
        // e.g. row 0 becomes "0_GET_".
        std::string n = std::to_string(info.index) + "_" + info.param.method;
        for (const char* p = info.param.target; *p; ++p) n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return n;
    });

TEST(RouterAnswers, NotFoundIsPlainTextAndDropsContentLength) {
    auto router = makeRouter();
    auto req = testenv::MakeRequest("GET", "/missing");
    testenv::RecordingWriter w;
    // Headers set before routing stand in for outer layers: the 404 drops the stale Content-Length
    // but keeps Vary.
    w.header.Set("Content-Length", "99");
    w.header.Set("Vary", "Origin");
    router->ServeHTTP(w, req);
    EXPECT_EQ(w.status, 404);
    EXPECT_FALSE(w.headerAtStatus.Has("Content-Length"));
    EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headerAtStatus.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.headerAtStatus.Get("Vary"), "Origin");  // what outer layers set stays
    EXPECT_EQ(w.body, "404 page not found\n");
}

TEST(RouterAnswers, RedirectAndMethodAnswersCarryNothingOfTheirOwn) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        std::vector<std::string> headerNames;  // the answer's header names, in order
    };
    // Header names are checked in order as they stood when the status was written: a 405 carries
    // none, a POST or "//a" redirect only Location, GET and HEAD trailing-slash redirects also
    // Content-Type.
    const Case cases[] = {
        {"PUT", "/a", 405, {}},
        {"POST", "/a/", 301, {"Location"}},
        {"GET", "/a/", 301, {"Location", "Content-Type"}},
        {"HEAD", "/any/", 301, {"Location", "Content-Type"}},
        {"GET", "//a", 301, {"Location"}},
    };
    for (const auto& c : cases) {
        auto router = makeRouter();
        auto req = testenv::MakeRequest(c.method, c.target);
        testenv::RecordingWriter w;
        router->ServeHTTP(w, req);
        EXPECT_EQ(w.status, c.status) << c.method << " " << c.target;
        std::vector<std::string> names;
        for (const auto& f : w.headerAtStatus.Fields()) names.push_back(f.first);
        EXPECT_EQ(names, c.headerNames) << c.method << " " << c.target;
        if (w.headerAtStatus.Has("Content-Type")) {
            EXPECT_EQ(w.headerAtStatus.Get("Content-Type"), "text/html; charset=utf-8");
        }
        // Only GET redirects get a body; HEAD /any/ gets the HTML Content-Type but an empty body.
        if (std::string(c.method) != "GET") {
            EXPECT_EQ(w.body, "") << c.method << " " << c.target;
        }
    }
}

TEST(RouterAnswers, LocationIsEscapedFromTheDecodedPath) {
    auto router = makeRouter();
    auto req = testenv::MakeRequest("GET", "/sp%20ace//%3Cb%3E?q=%20");
    // Location is rebuilt from this decoded path: the space becomes %20, "<" and ">" become %3C
    // and %3E, the doubled slash collapses, and the raw query "q=%20" is copied unchanged.
    req.Msg().path = "/sp ace//<b>";  // the server hands the router the decoded path
    testenv::RecordingWriter w;
    router->ServeHTTP(w, req);
    EXPECT_EQ(w.status, 301);
    EXPECT_EQ(w.header.Get("Location"), "/sp%20ace/%3Cb%3E?q=%20");
}

TEST(RouterAnswers, StrictSlashAppliesToLaterRoutesAndIsInheritedBySubrouters) {
    Router r;
    r.HandleFunc("/x", tagged("loose"));  // added while strict slash was still off
    r.StrictSlash(true);
    auto& g = r.PathPrefix("/g/").Subrouter();
    g.HandleFunc("/x", tagged("g-x"));
    struct Case {
        const char* target;
        int status;
        const char* location;
    };
    // "/x" was added before StrictSlash(true), so "/x/" is 404 rather than redirected; the
    // subrouter and its route come after, so "/g/x/" redirects to "/g/x", the prefix "/g/" and
    // template "/x" matching "/g/x".
    const Case cases[] = {{"/x", 200, ""}, {"/x/", 404, ""}, {"/g/x", 200, ""}, {"/g/x/", 301, "/g/x"}};
    for (const auto& c : cases) {
        auto req = testenv::MakeRequest("POST", c.target);
        testenv::RecordingWriter w;
        r.ServeHTTP(w, req);
        EXPECT_EQ(w.status == 0 ? 200 : w.status, c.status) << c.target;
        // Cases expecting no Location give "", matching what Get returns for an absent header.
        EXPECT_EQ(w.header.Get("Location"), c.location) << c.target;
    }
}

}  // namespace

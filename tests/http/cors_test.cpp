/*
 * Tests the CORS layer and its header-list check under the service's settings: origin "*", methods
 * GET, POST and PUT, and three allowed header names. HeaderListTest feeds
 * Access-Control-Request-Headers values to Accepts; PreflightTest sends OPTIONS requests carrying
 * Access-Control-Request-Method and expects the layer to answer 204 itself without calling the
 * next handler; ActualRequestTest expects every other request to reach the next handler, gaining
 * Vary: Origin and an Allow-Origin header only when allowed. A RecordingWriter captures status,
 * headers and body for the checks.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/http/cors.hpp"
#include "recording_writer.hpp"

namespace {

// Readable case names: the index, then the case's own words.
template <class Info>
std::string caseName(const Info& info, const std::string& words) {
    // The index prefix keeps names unique even when two cases share words; other characters become
    // '_' because gtest names must be identifiers, so "one allowed name" at index 0 becomes
    // "0_one_allowed_name".
    std::string out = std::to_string(info.index) + "_";
    for (char ch : words) out.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
    return out;
}

using platform::http::Cors;
using platform::http::CorsOptions;
using platform::http::HeaderListCheck;

// Built from the same three names as serviceCors, so the list cases and the preflight cases judge
// headers alike.
HeaderListCheck serviceCheck() { return HeaderListCheck({"Authorization", "Content-Type", "application/json"}); }

struct ListCase {
    std::vector<std::string> values;
    bool accepted;
    const char* why;
};

class HeaderListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(HeaderListTest, Check) {
    const auto& c = GetParam();
    // The views point into c.values, which outlives the call.
    std::vector<std::string_view> values(c.values.begin(), c.values.end());
    EXPECT_EQ(serviceCheck().Accepts(values), c.accepted) << c.why;
}

// n commas make n + 1 empty elements: commas(15) is 16 elements, and commas(8) with commas(7) is 9
// + 8 = 17 across two values.
std::string commas(int n) { return std::string(static_cast<std::size_t>(n), ','); }

// The cases expect lower-case names in ascending order (application/json, authorization,
// content-type), each at most once, with at most one space or tab on either side, ordering and the
// empty-element count carried across values. At the window's edge, a comma at byte 18 passes while
// a last element of 19 bytes fails.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderListTest,
    ::testing::Values(
        ListCase{{"content-type"}, true, "one allowed name"},
        ListCase{{"application/json,authorization,content-type"}, true, "all three in order"},
        ListCase{{"authorization, content-type"}, true, "one space after the comma"},
        ListCase{{"authorization\t,\tcontent-type"}, true, "one tab on each side"},
        ListCase{{" content-type "}, true, "one space on each side"},
        ListCase{{"authorization,  content-type"}, false, "two spaces before an element"},
        ListCase{{"authorization  ,content-type"}, false, "two spaces after an element"},
        ListCase{{"Content-Type"}, false, "upper-case letters"},
        ListCase{{"content-type,authorization"}, false, "out of order"},
        ListCase{{"content-type,content-type"}, false, "repeated name"},
        ListCase{{"autorization"}, false, "the guard's own header is not on the list"},
        ListCase{{"x-other"}, false, "unknown name"},
        ListCase{{"authorization", "content-type"}, true, "two values, in order across them"},
        ListCase{{"content-type", "authorization"}, false, "two values, out of order across them"},
        ListCase{{""}, true, "one empty value"},
        ListCase{{commas(15)}, true, "16 empty elements"},
        ListCase{{commas(16)}, false, "17 empty elements"},
        ListCase{{commas(7), commas(7)}, true, "16 empty elements over two values"},
        ListCase{{commas(8), commas(7)}, false, "17 empty elements over two values"},
        ListCase{{"content-type" + commas(16)}, true, "16 empty elements after a name"},
        ListCase{{"content-type" + commas(17)}, false, "17 empty elements after a name"},
        ListCase{{" application/json ,content-type"}, true, "longest name with blanks: comma at byte 18"},
        ListCase{{"application/jsonx,content-type"}, false, "a name one byte too long"},
        ListCase{{std::string(40, 'a') + ",content-type"}, false, "element longer than the comma window"},
        ListCase{{std::string(19, 'a')}, false, "a last element of exactly the window's length"},
        ListCase{{"content type"}, false, "inner blank"}),
    [](const auto& info) { return caseName(info, info.param.why); });

// ---- the layer ----------------------------------------------------------------

Cors serviceCors() {
    // preflightStatus 204 is the status every preflight below expects, allowed or refused.
    CorsOptions o;
    o.allowedOrigins = {"*"};
    o.allowedMethods = {"GET", "POST", "PUT"};
    o.allowedHeaders = {"Authorization", "Content-Type", "application/json"};
    o.preflightStatus = 204;
    return Cors(o);
}

// A single Vary value naming all three request fields a preflight answer depends on; it is
// expected on refusals too.
const char* kPreflightVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

struct PreflightCase {
    const char* origin;  // nullptr: no Origin header
    const char* method;
    std::vector<std::string> requestHeaders;  // empty: no Access-Control-Request-Headers
    bool allowed;
    const char* why;
};

class PreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(PreflightTest, AnswersItselfWith204) {
    const auto& c = GetParam();
    auto req = testenv::MakeRequest("OPTIONS", "/auth/sign-up");
    if (c.origin) req.GetHeader().Add("Origin", c.origin);
    req.GetHeader().Add("Access-Control-Request-Method", c.method);
    // Each listed string becomes a separate header field, so the two-value cases test order across
    // fields.
    for (const auto& h : c.requestHeaders) req.GetHeader().Add("Access-Control-Request-Headers", h);
    bool nextRan = false;
    testenv::RecordingWriter w;
    // The next handler only records that it ran; a preflight must never reach it.
    serviceCors().ServeHTTP(w, req, [&](auto&, auto&) { nextRan = true; });

    EXPECT_FALSE(nextRan) << c.why;
    EXPECT_EQ(w.status, 204) << c.why;
    EXPECT_EQ(w.body, "") << c.why;
    EXPECT_EQ(w.header.Values("Vary"), std::vector<std::string_view>{kPreflightVary}) << c.why;
    // An allowed preflight echoes only the requested method, not the whole method list, and echoes
    // the request-header values exactly as sent.
    if (c.allowed) {
        EXPECT_EQ(w.header.Get("Access-Control-Allow-Origin"), "*") << c.why;
        EXPECT_EQ(w.header.Get("Access-Control-Allow-Methods"), c.method) << c.why;
        std::vector<std::string_view> want;
        // No request-header field, or a single empty one, means no Access-Control-Allow-Headers at
        // all.
        if (!c.requestHeaders.empty() && !c.requestHeaders.front().empty())
            want.assign(c.requestHeaders.begin(), c.requestHeaders.end());
        EXPECT_EQ(w.header.Values("Access-Control-Allow-Headers"), want) << c.why;
    } else {
        // A refusal still answers 204 but sets nothing beyond Vary.
        EXPECT_EQ(w.header.Fields().size(), 1u) << c.why << ": only Vary expected";
    }
    // These options set neither credentials nor a max age, so neither header may appear.
    EXPECT_FALSE(w.header.Has("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(w.header.Has("Access-Control-Max-Age"));
}

// OPTIONS as the requested method passes though it is not in the method list; "get" fails because
// methods compare with letter case; "null" is accepted as an origin, while an empty origin counts
// the same as none.
INSTANTIATE_TEST_SUITE_P(
    Table, PreflightTest,
    ::testing::Values(
        PreflightCase{"https://a.example", "POST", {"content-type"}, true, "sign-up preflight"},
        PreflightCase{"null", "PUT", {}, true, "no request headers at all"},
        PreflightCase{"x", "OPTIONS", {}, true, "OPTIONS is always allowed"},
        PreflightCase{"x", "GET", {"authorization, content-type"}, true, "allowed list kept as sent"},
        PreflightCase{"x", "POST", {"authorization", "content-type"}, true, "two values kept as sent"},
        PreflightCase{"x", "POST", {""}, true, "empty request headers: no Allow-Headers"},
        PreflightCase{"x", "POST", {"autorization"}, false, "the guard's header"},
        PreflightCase{"x", "POST", {"Content-Type"}, false, "capital letters"},
        PreflightCase{"x", "POST", {"content-type,authorization"}, false, "not in order"},
        PreflightCase{"x", "DELETE", {}, false, "method not allowed"},
        PreflightCase{"x", "get", {}, false, "methods compare with letter case"},
        PreflightCase{nullptr, "POST", {}, false, "no origin"},
        PreflightCase{"", "POST", {}, false, "empty origin"}),
    [](const auto& info) { return caseName(info, info.param.why); });

// acrm is an Access-Control-Request-Method value; nullptr leaves the field out.
struct ActualCase {
    const char* method;
    const char* origin;  // nullptr: none
    const char* acrm;    // nullptr: none
    bool allowOrigin;
};

class ActualRequestTest : public ::testing::TestWithParam<ActualCase> {};

// The next handler writes 418, so the recorded status proves the request went through instead of
// being answered by the layer.
TEST_P(ActualRequestTest, MarksAndPassesOn) {
    const auto& c = GetParam();
    auto req = testenv::MakeRequest(c.method, "/");
    if (c.origin) req.GetHeader().Add("Origin", c.origin);
    if (c.acrm) req.GetHeader().Add("Access-Control-Request-Method", c.acrm);
    testenv::RecordingWriter w;
    // Expects Origin appended after the existing value, not replacing it.
    w.header.Add("Vary", "Accept-Encoding");  // set by an earlier layer: kept
    bool nextRan = false;
    serviceCors().ServeHTTP(w, req, [&](platform::http::ResponseWriter& rw, platform::http::Request&) {
        nextRan = true;
        rw.WriteHeader(418);
    });
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(w.status, 418);
    // Vary: Origin is added whether or not Allow-Origin is set.
    EXPECT_EQ(w.header.Values("Vary"), (std::vector<std::string_view>{"Accept-Encoding", "Origin"}));
    EXPECT_EQ(w.header.Has("Access-Control-Allow-Origin"), c.allowOrigin) << c.method << " origin=" << (c.origin ? c.origin : "-");
    if (c.allowOrigin) {
        EXPECT_EQ(w.header.Get("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_FALSE(w.header.Has("Access-Control-Allow-Methods"));
}

// HEAD gets no Allow-Origin even though GET does. An OPTIONS request with an origin but no or an
// empty Access-Control-Request-Method is treated as an actual request and passed on.
INSTANTIATE_TEST_SUITE_P(Table, ActualRequestTest,
                         ::testing::Values(ActualCase{"GET", "https://a.example", nullptr, true},
                                           ActualCase{"GET", nullptr, nullptr, false},
                                           ActualCase{"GET", "", nullptr, false},
                                           ActualCase{"POST", "x", nullptr, true},
                                           ActualCase{"HEAD", "x", nullptr, false},
                                           ActualCase{"DELETE", "x", nullptr, false},
                                           ActualCase{"get", "x", nullptr, false},
                                           ActualCase{"OPTIONS", "x", nullptr, true},
                                           ActualCase{"OPTIONS", "x", "", true},
                                           ActualCase{"OPTIONS", nullptr, nullptr, false}));

}  // namespace

// One request as the handler chain sees it: the request line and header
// section split the way the server does, the target decoded, the path
// cleaned, then the whole chain (cross-origin layer, root router, the guard in
// front of the authentication group) run on a recording writer. The chain must
// answer every request exactly once with a sane status, path cleaning must be
// idempotent and rooted, and the preflight header-list check must never accept
// a name outside its list.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/router.hpp"
#include "platform/http/cors.hpp"
#include "platform/http/path.hpp"
#include "platform/http/url.hpp"
#include "recording_writer.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Independent of the checker: every non-empty element (one blank trimmed each
// side) of every value is one of the allowed names.
bool allNamesAllowed(const std::vector<std::string_view>& values, const std::set<std::string, std::less<>>& allowed) {
    for (std::string_view v : values) {
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = v.find(',', start);
            std::string_view elem = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            if (!elem.empty() && blank(elem.front())) elem.remove_prefix(1);
            if (!elem.empty() && blank(elem.back())) elem.remove_suffix(1);
            if (!elem.empty() && allowed.find(elem) == allowed.end()) return false;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return true;
}

void checkPath(std::string_view raw) {
    std::string rooted = platform::http::CleanRooted(raw);
    check(!rooted.empty() && rooted.front() == '/');
    check(rooted.find("//") == std::string::npos);
    check(rooted == "/" || rooted.back() != '/');
    check(platform::http::CleanRooted(rooted) == rooted);
    // No "." or ".." segment survives.
    for (std::size_t i = 0; i < rooted.size();) {
        std::size_t next = rooted.find('/', i + 1);
        std::string_view seg = std::string_view(rooted).substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
        check(seg != "." && seg != "..");
        if (next == std::string::npos) break;
        i = next;
    }
    std::string cleaned = platform::http::CleanPath(raw);
    check(!cleaned.empty() && cleaned.front() == '/');
    check(platform::http::CleanPath(cleaned) == cleaned);
}

const platform::http::Handler& chain() {
    static const platform::http::Handler h = config::RouterFunc();
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    // Request line.
    std::size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return 0;
    std::string_view line = in.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return 0;
    auto msg = std::make_shared<platform::http::Message>();
    msg->method.assign(line.substr(0, sp1));
    msg->target.assign(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (msg->method.empty() || msg->target.empty()) return 0;

    // Header fields up to the empty line; the rest is the body.
    std::string_view rest = in.substr(eol + 2);
    for (;;) {
        std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) return 0;
        std::string_view field = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        if (field.empty()) break;
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return 0;
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && blank(value.back())) value.remove_suffix(1);
        msg->header.Add(field.substr(0, colon), value);
    }
    msg->body = platform::http::Body(std::string(rest));

    // Target: origin form only, as the server hands it on.
    std::string_view target = msg->target;
    if (target.front() != '/') return 0;
    std::size_t q = target.find('?');
    if (q != std::string_view::npos) {
        msg->hasQuery = true;
        msg->rawQuery.assign(target.substr(q + 1));
        (void)platform::http::ParseQuery(msg->rawQuery);
    }
    auto decoded = platform::http::PercentDecode(target.substr(0, q), false);
    if (!decoded) return 0;
    msg->path = std::move(*decoded);
    checkPath(msg->path);

    // The preflight header-list check on whatever the request announces.
    static const std::set<std::string, std::less<>> allowedSet{"application/json", "authorization", "content-type"};
    static const platform::http::HeaderListCheck listCheck(
        std::vector<std::string>(allowedSet.begin(), allowedSet.end()));
    auto requested = msg->header.Values("Access-Control-Request-Headers");
    if (listCheck.Accepts(requested)) check(allNamesAllowed(requested, allowedSet));

    const bool isIndex = msg->method == "GET" && msg->path == "/";
    const bool hasOrigin = msg->header.Has("Origin");
    platform::http::Request req(msg, platform::Context::Background());
    testenv::RecordingWriter w;
    chain()(w, req);
    check(w.status >= 100 && w.status <= 599);
    if (isIndex && !hasOrigin) check(w.status == 200);
    // No answer of the chain is ever 5xx: nothing here reaches the database.
    check(w.status < 500);
    return 0;
}

/*
 * Implements the cross-origin layer. ServeHTTP treats OPTIONS carrying
 * Access-Control-Request-Method as a preflight, answers it here with preflightStatus and never
 * calls the next handler. Any other request gets its origin header from actual and then goes on to
 * the next handler. Both paths grant only when allowedOrigins holds "*", an Origin is present and
 * the method is allowed. The HeaderListCheck built in the constructor judges the requested header
 * list.
 */
#include "platform/http/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::http {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Lets Accepts binary-search the names: {"X-B","x-a","X-A"} becomes {"x-a","x-b"}.
std::vector<std::string> lowerSortedUnique(std::vector<std::string> names) {
    for (auto& n : names) {
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

HeaderListCheck::HeaderListCheck(std::vector<std::string> allowed) : allowed_(lowerSortedUnique(std::move(allowed))) {
    std::size_t longest = 0;
    for (const auto& a : allowed_) longest = std::max(longest, a.size());
    // One blank on each side plus the ending comma: "content-type" (12 bytes) gives a window of
    // 15.
    window_ = longest + 3;
}

// Names must appear in strictly rising order across all values, because each search starts after
// the last match. With {"a","b"}, "a, b" passes but "b, a" and "a, a" fail. Comparison is exact,
// so names must arrive in lower case.
bool HeaderListCheck::Accepts(const std::vector<std::string_view>& values) const {
    std::size_t empties = 0;
    std::size_t next = 0;  // index in allowed_ that the next name may have at least
    for (std::string_view rest : values) {
        for (;;) {
            // Only the first `window_` bytes can hold the comma that ends an
            // allowed element; anything longer is rejected unread.
            std::string_view head = rest.substr(0, window_);
            std::size_t comma = head.find(',');
            std::string_view elem;
            bool last = comma == std::string_view::npos;
            if (last) {
                // A final element this long cannot be an allowed name with at most one blank per
                // side.
                if (rest.size() >= window_) return false;
                elem = rest;
            } else {
                elem = rest.substr(0, comma);
            }
            if (!elem.empty() && isBlank(elem.front())) {
                elem.remove_prefix(1);
                if (!elem.empty() && isBlank(elem.front())) return false;
            }
            if (!elem.empty() && isBlank(elem.back())) {
                elem.remove_suffix(1);
                if (!elem.empty() && isBlank(elem.back())) return false;
            }
            if (elem.empty()) {
                // Empty elements, as in "a,,b", are tolerated up to kMaxEmptyElements over all
                // values together.
                if (++empties > kMaxEmptyElements) return false;
            } else {
                auto it = std::lower_bound(allowed_.begin() + static_cast<std::ptrdiff_t>(next), allowed_.end(), elem);
                if (it == allowed_.end() || *it != elem) return false;
                next = static_cast<std::size_t>(it - allowed_.begin()) + 1;
            }
            if (last) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return true;
}

Cors::Cors(CorsOptions options)
    : opts_(std::move(options)), headers_(opts_.allowedHeaders) {
    // Only an exact "*" entry enables granting; other origin entries grant nothing.
    anyOrigin_ = std::find(opts_.allowedOrigins.begin(), opts_.allowedOrigins.end(), "*") != opts_.allowedOrigins.end();
}

bool Cors::methodAllowed(std::string_view method) const {
    if (method == "OPTIONS") return true;
    return std::find(opts_.allowedMethods.begin(), opts_.allowedMethods.end(), method) != opts_.allowedMethods.end();
}

void Cors::preflight(ResponseWriter& w, Request& r) const {
    auto& out = w.GetHeader();
    const auto& in = r.GetHeader();
    out.Set("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    std::string_view origin = in.Get("Origin");
    // Each early return leaves out every Access-Control-Allow header, which the browser takes as a
    // refusal.
    if (origin.empty() || !anyOrigin_) return;
    std::string_view method = in.Get("Access-Control-Request-Method");
    if (!methodAllowed(method)) return;
    const bool hasRequestHeaders = in.Has("Access-Control-Request-Headers");
    std::vector<std::string_view> requested;
    if (hasRequestHeaders) {
        requested = in.Values("Access-Control-Request-Headers");
        if (!headers_.Accepts(requested)) return;
    }
    out.Set("Access-Control-Allow-Origin", "*");
    out.Set("Access-Control-Allow-Methods", method);
    // Requested values are echoed exactly as received; an empty first value sends no
    // Allow-Headers.
    if (hasRequestHeaders && !requested.front().empty()) {
        out.Del("Access-Control-Allow-Headers");
        for (auto v : requested) out.Add("Access-Control-Allow-Headers", v);
    }
}

void Cors::actual(ResponseWriter& w, Request& r) const {
    auto& out = w.GetHeader();
    // Add keeps any Vary values already set.
    out.Add("Vary", "Origin");
    std::string_view origin = r.GetHeader().Get("Origin");
    if (origin.empty() || !anyOrigin_ || !methodAllowed(r.Method())) return;
    out.Set("Access-Control-Allow-Origin", "*");
}

void Cors::ServeHTTP(ResponseWriter& w, Request& r, const Handler& next) const {
    if (r.Method() == "OPTIONS" && !r.GetHeader().Get("Access-Control-Request-Method").empty()) {
        preflight(w, r);
        w.WriteHeader(opts_.preflightStatus);
        return;
    }
    actual(w, r);
    if (next) next(w, r);
}

Handler Cors::Wrap(Handler next) const {
    // Copies the Cors into shared ownership so the handler outlives this object.
    auto self = std::make_shared<const Cors>(*this);
    return [self, next = std::move(next)](ResponseWriter& w, Request& r) { self->ServeHTTP(w, r, next); };
}

}  // namespace platform::http

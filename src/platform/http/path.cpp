/*
 * Cleans paths segment by segment, by text alone. CleanPath wraps CleanRooted to handle the empty
 * path and the final slash.
 */
#include "platform/http/path.hpp"

namespace platform::http {

std::string CleanRooted(std::string_view p) {
    std::string out = "/";
    out.reserve(p.size() + 1);
    std::size_t i = 0;
    const std::size_t n = p.size();
    while (i < n) {
        if (p[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = p.find('/', i);
        if (end == std::string_view::npos) end = n;
        std::string_view seg = p.substr(i, end - i);
        i = end;
        if (seg == ".") continue;
        if (seg == "..") {
            // Drop the last segment written, if any; ".." at the root stays at the root.
            if (out.size() > 1) {
                std::size_t slash = out.rfind('/', out.size() - 1);
                // Cuts back to the previous "/", or to "/" itself: "/a/b" gives "/a", and "/a"
                // gives "/".
                out.resize(slash == 0 ? 1 : slash);
            }
            continue;
        }
        if (out.size() > 1) out.push_back('/');
        out.append(seg);
    }
    return out;
}

std::string CleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::string np = CleanRooted(p);
    // "a//b/" gives "/a/b/", but "/./" stays "/".
    if (p.back() == '/' && np != "/") np.push_back('/');
    return np;
}

}  // namespace platform::http

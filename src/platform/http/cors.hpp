#pragma once
// Cross-origin layer: answers preflight requests itself and marks every other
// answer with the origin headers a browser needs.
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"

namespace platform::http {

struct CorsOptions {
    // "*" alone allows every origin. Only the wildcard form is supported.
    std::vector<std::string> allowedOrigins{"*"};
    // Compared exactly, letter case included; "OPTIONS" is always allowed too.
    std::vector<std::string> allowedMethods{"GET", "POST", "HEAD"};
    // Matched in lower case; kept sorted internally.
    std::vector<std::string> allowedHeaders;
    int preflightStatus = 204;
};

// The request-header list check of a preflight, over all values of
// "Access-Control-Request-Headers" in order. `allowed` must be lower case,
// sorted and free of duplicates.
class HeaderListCheck {
public:
    explicit HeaderListCheck(std::vector<std::string> allowed);
    bool Accepts(const std::vector<std::string_view>& values) const;

    static constexpr std::size_t kMaxEmptyElements = 16;

private:
    std::vector<std::string> allowed_;
    std::size_t window_ = 0;  // longest name + one blank each side + the comma
};

class Cors {
public:
    explicit Cors(CorsOptions options);
    // The layer in front of `next`.
    Handler Wrap(Handler next) const;

    void ServeHTTP(ResponseWriter& w, Request& r, const Handler& next) const;

private:
    bool methodAllowed(std::string_view method) const;
    void preflight(ResponseWriter& w, Request& r) const;
    void actual(ResponseWriter& w, Request& r) const;

    CorsOptions opts_;
    bool anyOrigin_ = false;
    HeaderListCheck headers_;
};

}  // namespace platform::http

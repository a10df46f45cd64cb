#pragma once
// The server's standard answers: reason phrases, the plain-text error answer,
// not-found and permanent redirects, in the form HTTP clients of this service
// already know from common servers.
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace platform::http {

// The reason phrase of a status code ("" for unknown codes).
std::string_view StatusText(int status);

// Plain-text error: drops any Content-Length, sets text/plain and nosniff,
// writes the status and `text` followed by a line feed.
void ErrorText(ResponseWriter& w, std::string_view text, int status);

// 404 "404 page not found\n".
void NotFound(ResponseWriter& w, Request& r);

// Permanent (or other 3xx) redirect to `location`: a Location header, and for
// GET and HEAD a text/html Content-Type; GET also gets a short link body.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

// Escapes a decoded path for use in a URL (keeps "/" and the sub-delimiters
// that paths may carry bare).
std::string EscapePath(std::string_view path);

// Minimal HTML escaping for text put into an attribute or element.
std::string HtmlEscape(std::string_view text);

}  // namespace platform::http

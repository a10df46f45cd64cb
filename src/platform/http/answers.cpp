/*
 * Builds the server's stock answers: reason phrases, plain-text errors, not-found and redirects,
 * plus the two text encodings they need. Each writer sets its headers before calling WriteHeader,
 * because the status line goes out with the headers as they stand at that call.
 */
#include "platform/http/answers.hpp"

namespace platform::http {

std::string_view StatusText(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

void ErrorText(ResponseWriter& w, std::string_view text, int status) {
    auto& h = w.GetHeader();
    // A Content-Length left by the handler would describe a different body, so it is dropped.
    h.Del("Content-Length");
    h.Set("Content-Type", "text/plain; charset=utf-8");
    h.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    std::string body(text);
    // The line feed adds one byte, so "404 page not found" (18 bytes) becomes a 19-byte body.
    body.push_back('\n');
    (void)w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { ErrorText(w, "404 page not found", 404); }

namespace {

// Letters, digits, "-_.~" and the marks "$&+,/:;=@" stay bare. Everything else is escaped,
// including "%", "?", "#" and space.
bool isUnreservedPathByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '_': case '.': case '~':
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

// An escaped byte becomes "%" plus the upper-case hex of its high and low nibble, so 0xC3 0xA9
// gives "%C3%A9". Because "%" itself is escaped, input must be decoded: "%20" comes out as
// "%2520".
std::string EscapePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (isUnreservedPathByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Covers the five characters that can start markup or close an attribute value; `a"b` becomes
// `a&#34;b`.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
    auto& h = w.GetHeader();
    // Read before anything is set, so a Content-Type chosen by the handler suppresses both the
    // HTML type and the link body.
    bool hadContentType = h.Has("Content-Type");
    // Bytes outside ASCII never go bare into a header.
    std::string loc;
    loc.reserve(location.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : location) {
        // Only control bytes, DEL and bytes from 0x80 up are escaped. "%" passes through, so an
        // already-escaped location is not escaped twice.
        if (c >= 0x80 || c < 0x20 || c == 0x7f) {
            loc.push_back('%');
            loc.push_back(hex[c >> 4]);
            loc.push_back(hex[c & 15]);
        } else {
            loc.push_back(static_cast<char>(c));
        }
    }
    h.Set("Location", loc);
    const bool isGet = r.Method() == "GET";
    if (!hadContentType && (isGet || r.Method() == "HEAD")) h.Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(status);
    if (!hadContentType && isGet) {
        // For 301 to "/x/" the body is <a href="/x/">Moved Permanently</a>. followed by two line
        // feeds. An unknown status gives empty link text.
        std::string body = "<a href=\"" + HtmlEscape(loc) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
        (void)w.Write(body);
    }
}

}  // namespace platform::http

/*
 * Turns a Value tree into compact JSON text. Append dispatches on the variant and recurses into
 * arrays and objects. Object members come out in the map's key order, and every string, names
 * included, goes through AppendString. AppendString copies runs of plain bytes in one piece and
 * escapes only what must be escaped: quotes, backslashes, control bytes, the HTML-sensitive bytes,
 * U+2028/U+2029 and each invalid UTF-8 byte. Marshal is Append into a fresh string.
 */
#include "platform/json/writer.hpp"

#include <charconv>
#include <cmath>

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not
// start one (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t validSequence(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0xC2) return 0;  // ASCII is handled by the caller; 0x80-0xC1 never start a sequence
    if (c < 0xE0) {
        if (n < 2 || !cont(i + 1)) return 0;
        cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if (c < 0xF0) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// to_chars without a format gives the shortest text that reads back as the same double, for
// example 0.1 as "0.1". NaN and infinities are written as null.
void appendNumber(std::string& out, double d) {
    if (!std::isfinite(d)) {  // JSON has no form for these
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, end);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t start = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t upto) { out.append(s.data() + start, upto - start); };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
                ++i;
                continue;
            }
            flush(i);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
            }
            start = ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = validSequence(s, i, cp);
        if (len == 0) {
            flush(i);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // These two are valid UTF-8 and would otherwise be copied; they are escaped so the text
        // stays safe inside HTML script contexts.
        if (cp == 0x2028 || cp == 0x2029) {
            flush(i);
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            i += len;
            start = i;
            continue;
        }
        i += len;
    }
    flush(i);
    out.push_back('"');
}

// Strings and object names both go through AppendString. Integers are written as exact decimal,
// and doubles through appendNumber.
void Append(std::string& out, const Value& v) {
    struct Visitor {
        std::string& out;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::int64_t i) const {
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
            out.append(buf, end);
        }
        void operator()(double d) const { appendNumber(out, d); }
        void operator()(const std::string& s) const { AppendString(out, s); }
        void operator()(const Array& a) const {
            out.push_back('[');
            bool first = true;
            for (const auto& item : a) {
                if (!first) out.push_back(',');
                first = false;
                Append(out, item);
            }
            out.push_back(']');
        }
        void operator()(const Object& o) const {
            out.push_back('{');
            bool first = true;
            for (const auto& [name, item] : o) {
                if (!first) out.push_back(',');
                first = false;
                AppendString(out, name);
                out.push_back(':');
                Append(out, item);
            }
            out.push_back('}');
        }
    };
    std::visit(Visitor{out}, v.v);
}

// No line feed is added after the value.
std::string Marshal(const Value& v) {
    std::string out;
    Append(out, v);
    return out;
}

}  // namespace platform::json

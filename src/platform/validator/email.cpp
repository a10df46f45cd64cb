/*
 * Decides whether a text is one e-mail address by two separate passes over it. The first is a
 * recursive-descent parser that walks the address grammar with a byte cursor. The second is a
 * shape check that turns the text into code points and splits it at the local part's "@". The two
 * passes share only the UTF-8 decoder and the ASCII character classes. The parser takes any
 * well-formed non-ASCII character where text is allowed, while the shape check admits only the
 * listed extended ranges, so IsEmail needs both to agree.
 */
#include "platform/validator/email.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::validator {

namespace {

// Decodes the well-formed UTF-8 character at s[i]; gives its length (0 when
// the bytes there are not well formed).
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
    // b reads with no bound check, so callers must ensure i < s.size(); cont tests i + k before
    // reading any later byte.
    auto b = [&](std::size_t k) -> std::uint32_t { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](std::size_t k, std::uint32_t lo, std::uint32_t hi) {
        return i + k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    std::uint32_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // C0 and C1 are left out because they could only give overlong forms of ASCII. For example, C3
    // A9 gives (0x03 << 6) | 0x29 = 0xE9 with length 2.
    if (c >= 0xC2 && c <= 0xDF && cont(1, 0x80, 0xBF)) {
        cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    // The second-byte ranges refuse overlong forms after E0 and the surrogates after ED, so E0 80
    // 80 and ED A0 80 both give 0.
    bool three = (c == 0xE0 && cont(1, 0xA0, 0xBF)) || (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && cont(1, 0x80, 0xBF)) ||
                 (c == 0xED && cont(1, 0x80, 0x9F));
    if (three && cont(2, 0x80, 0xBF)) {
        cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    // F0 needs at least 0x90 to avoid overlong forms, and F4 at most 0x8F so the result stays at
    // or below U+10FFFF; leads F5 and above never match.
    bool four = (c == 0xF0 && cont(1, 0x90, 0xBF)) || (c >= 0xF1 && c <= 0xF3 && cont(1, 0x80, 0xBF)) ||
                (c == 0xF4 && cont(1, 0x80, 0x8F));
    if (four && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
        cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        return 4;
    }
    // Lone continuation bytes, bad leads and sequences cut off by the end of s all end here.
    return 0;
}

bool isAlpha(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool isWsp(char c) { return c == ' ' || c == '\t'; }

// ---- the address grammar ----

bool isAtextAscii(std::uint32_t c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
        return true;
    default:
        return false;
    }
}

class AddressParser {
public:
    explicit AddressParser(std::string_view s) : s_(s) {}

    bool Mailbox() {
        // The whole text must be consumed, so trailing junk fails both tries. p_ is reset before
        // the second try because a failed bareAddress leaves the cursor wherever it stopped.
        p_ = 0;
        if (bareAddress() && p_ == s_.size()) return true;
        p_ = 0;
        return nameAddr() && p_ == s_.size();
    }

private:
    bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }

    // One character of the class `ascii` accepts, or any non-ASCII character
    // (RFC 6532); advances past it.
    template <class Pred>
    bool takeChar(Pred ascii) {
        if (p_ >= s_.size()) return false;
        std::uint32_t cp = 0;
        std::size_t len = decode(s_, p_, cp);
        if (len == 0) return false;
        // Multi-byte characters pass whatever the predicate says, so the ranges in the callers'
        // lambdas only restrict ASCII.
        if (len == 1 && !ascii(cp)) return false;
        p_ += len;
        return true;
    }

    void fws() {
        for (;;) {
            if (p_ < s_.size() && isWsp(s_[p_])) {
                ++p_;
            } else if (p_ + 2 < s_.size() && s_[p_] == '\r' && s_[p_ + 1] == '\n' && isWsp(s_[p_ + 2])) {
                p_ += 3;
            } else {
                return;
            }
        }
    }

    // "\" followed by a visible character or white space.
    bool quotedPair() {
        if (!at('\\')) return false;
        ++p_;
        return takeChar([](std::uint32_t c) { return (c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t'; });
    }

    // A comment, nested ones included; kept as a depth count, not recursion.
    bool comment() {
        if (!at('(')) return false;
        ++p_;
        std::size_t depth = 1;
        // Each pass skips folding white space, then takes one item. The loop ends when the
        // outermost ")" brings depth to 0, and running out of text first fails; "(a(b)c)" goes
        // through depths 1, 2, 1, 0.
        while (depth > 0) {
            fws();
            if (p_ >= s_.size()) return false;
            char c = s_[p_];
            if (c == '(') {
                ++depth;
                ++p_;
            } else if (c == ')') {
                --depth;
                ++p_;
            } else if (c == '\\') {
                if (!quotedPair()) return false;
            } else if (!takeChar([](std::uint32_t x) { return (x >= 33 && x <= 39) || (x >= 42 && x <= 91) || (x >= 93 && x <= 126); })) {
                return false;
            }
        }
        return true;
    }

    bool cfws() {
        for (;;) {
            fws();
            // Zero comments is fine, so cfws fails only on a malformed comment.
            if (!at('(')) return true;
            if (!comment()) return false;
        }
    }

    bool atom() {
        std::size_t start = p_;
        while (takeChar(isAtextAscii)) {
        }
        // An atom needs at least one character; this is what makes empty labels and doubled dots
        // fail in dotAtomText.
        return p_ > start;
    }

    bool dotAtomText() {
        if (!atom()) return false;
        while (at('.')) {
            ++p_;
            if (!atom()) return false;
        }
        return true;
    }

    bool quotedString() {
        if (!at('"')) return false;
        ++p_;
        for (;;) {
            fws();
            if (p_ >= s_.size()) return false;
            if (s_[p_] == '"') {
                ++p_;
                return true;
            }
            if (s_[p_] == '\\') {
                if (!quotedPair()) return false;
            } else if (!takeChar([](std::uint32_t c) { return c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126); })) {
                return false;
            }
        }
    }

    bool domainLiteral() {
        if (!at('[')) return false;
        ++p_;
        for (;;) {
            fws();
            if (p_ >= s_.size()) return false;
            if (s_[p_] == ']') {
                ++p_;
                return true;
            }
            // dtext is visible ASCII except "[", backslash and "]"; unlike a quoted string, a
            // literal has no quoted pair.
            if (!takeChar([](std::uint32_t c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); })) return false;
        }
    }

    bool bareAddress() {
        if (!cfws()) return false;
        // The first character picks the local part's form: a quote commits to quotedString,
        // anything else to a dot-atom.
        if (at('"') ? !quotedString() : !dotAtomText()) return false;
        if (!cfws() || !at('@')) return false;
        ++p_;
        if (!cfws()) return false;
        if (at('[') ? !domainLiteral() : !dotAtomText()) return false;
        return cfws();
    }

    // [display-name] "<" local@domain ">", with comments and white space around.
    bool nameAddr() {
        if (!cfws()) return false;
        while (!at('<')) {
            // The display name is a run of atoms and quoted strings and may be empty. "." is not
            // atext, so an unquoted name like J. Doe fails here. Reaching the end without "<"
            // fails because atom can take no character.
            if (at('"') ? !quotedString() : !atom()) return false;
            if (!cfws()) return false;
        }
        ++p_;
        if (!bareAddress() || !at('>')) return false;
        ++p_;
        return cfws();
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

// ---- the plain shape ----

bool isExtended(std::uint32_t c) {
    // Only these non-ASCII ranges count for the shape. U+0080-U+009F and anything above U+FFFF are
    // refused here even though the parser accepts them.
    return (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFEF);
}
bool isLabelEnd(std::uint32_t c) { return isAlpha(c) || isDigit(c) || isExtended(c); }
bool isFinalEnd(std::uint32_t c) { return isAlpha(c) || isExtended(c); }

// The characters of `s` as code points; false when `s` is not UTF-8.
bool codePoints(std::string_view s, std::vector<std::uint32_t>& out) {
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        std::size_t len = decode(s, i, cp);
        if (len == 0) return false;
        out.push_back(cp);
        i += len;
    }
    return true;
}

// Where the local part ends (the index of its "@"), or npos.
std::size_t localPartEnd(const std::vector<std::uint32_t>& cps) {
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t i = 0;
    // A quoted local part is scanned to its closing quote, stepping over the character after each
    // backslash, and "@" must follow that quote directly.
    if (!cps.empty() && cps[0] == '"') {
        for (i = 1; i < cps.size(); ++i) {
            std::uint32_t c = cps[i];
            if (c == '\\') {
                if (++i >= cps.size()) return npos;
                c = cps[i];
                if (c >= 0x80 && !isExtended(c)) return npos;
            } else if (c == '"') {
                ++i;
                break;
            } else if (c >= 0x80 && !isExtended(c)) {
                return npos;
            }
            if (i + 1 == cps.size()) return npos;  // never closed
        }
        // For example, in "a"@x.com the quote at index 2 ends the scan with i = 3, which holds
        // "@", so 3 is returned.
        return i < cps.size() && cps[i] == '@' ? i : npos;
    }
    bool atomStart = true;  // an atom must follow: at the start or after a dot
    for (; i < cps.size(); ++i) {
        std::uint32_t c = cps[i];
        if (c == '@') break;
        if (c == '.') {
            if (atomStart) return npos;
            atomStart = true;
        } else if (isAtextAscii(c) || isExtended(c)) {
            atomStart = false;
        } else {
            return npos;
        }
    }
    return i < cps.size() && !atomStart ? i : npos;
}

// The domain is taken by value, so dropping the trailing dot leaves the caller's vector untouched.
bool domainShape(std::vector<std::uint32_t> d) {
    if (!d.empty() && d.back() == '.') d.pop_back();  // at most one dot after the final label
    // For example, x.com. loses its dot; x.com is 5 long, starts with x and ends with m. With two
    // trailing dots, one dot stays and fails isFinalEnd.
    if (d.size() < 3 || !isLabelEnd(d.front()) || !isFinalEnd(d.back())) return false;
    for (std::uint32_t c : d) {
        // A second "@" or any other punctuation fails here.
        if (!isLabelEnd(c) && c != '.' && c != '-' && c != '~') return false;
    }
    // Labels may hold dots themselves, so the text before any dot that has a
    // label end before it and a final-label start after it makes a valid split.
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
        // For example, a.bc passes at index 1, while a.1b fails because no dot is followed by a
        // letter.
        if (d[i] == '.' && isLabelEnd(d[i - 1]) && isFinalEnd(d[i + 1])) return true;
    }
    return false;
}

}  // namespace

bool ParseAddress(std::string_view text) { return AddressParser(text).Mailbox(); }

bool HasEmailShape(std::string_view text) {
    std::vector<std::uint32_t> cps;
    if (!codePoints(text, cps)) return false;
    std::size_t at = localPartEnd(cps);
    if (at == static_cast<std::size_t>(-1)) return false;
    // at counts code points, not bytes, so the domain is cut from cps rather than from text.
    return domainShape(std::vector<std::uint32_t>(cps.begin() + static_cast<std::ptrdiff_t>(at) + 1, cps.end()));
}

bool IsEmail(std::string_view text) { return ParseAddress(text) && HasEmailShape(text); }

}  // namespace platform::validator

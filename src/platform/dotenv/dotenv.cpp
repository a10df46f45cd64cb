/*
 * Reads dotenv text into an ordered list of names and values and copies them into the process
 * environment. Parse turns each CR LF into LF. Parser then walks the text once with a cursor: it
 * skips empty lines and '#' lines, and each statement reads a key, a separator and a quoted or
 * plain value. Values may expand names set earlier in the same text. Load parses the whole regular
 * file before setting anything, and sets only names not already in the environment.
 */
#include "platform/dotenv/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

// The process environment, walked by Load to learn which names are already set.
extern char** environ;

namespace platform::dotenv {
namespace {

// Length of the blank at `i` (0 when there is none): tab, vertical tab, form
// feed, carriage return, space, and U+0085 / U+00A0 in their UTF-8 form.
std::size_t blankAt(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    switch (s[i]) {
        case '\t': case '\v': case '\f': case '\r': case ' ': return 1;
        default: break;
    }
    if (s[i] == '\xC2' && i + 1 < s.size() && (s[i + 1] == '\x85' || s[i + 1] == '\xA0')) return 2;
    return 0;
}

// Is there a blank that ends exactly at `end` (exclusive)?
bool blankEndsAt(std::string_view s, std::size_t end) {
    if (end >= 1 && blankAt(s, end - 1) == 1) return true;
    return end >= 2 && blankAt(s, end - 2) == 2;
}

// Strips blanks from both ends; a line feed is not a blank, so it is never trimmed here.
std::string_view trimBlanks(std::string_view s) {
    while (std::size_t n = blankAt(s, 0)) s.remove_prefix(n);
    while (!s.empty() && blankEndsAt(s, s.size())) s.remove_suffix(blankAt(s, s.size() - 1) == 1 ? 1 : 2);
    return s;
}

// Expansion names allow only upper case, digits and underscore, so $home stays literal text.
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Keys also allow lower case and dots, so a key like app.port can be set but never reached by $
// expansion.
bool isKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

class Parser {
public:
    explicit Parser(std::string text) : s_(std::move(text)) {}

    // Each round skips empty lines, drops a whole '#' line, or runs one statement; the loop ends
    // at the end of the text, on the first error, or once a statement marks the text done.
    Result<Variables> Run() {
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size()) return std::move(vars_);
            if (s_[pos_] == '#') {
                auto nl = s_.find('\n', pos_);
                pos_ = nl == std::string::npos ? s_.size() : nl;
                continue;
            }
            auto st = statement();
            if (!st) return std::unexpected(st.error());
            if (done_) return std::move(vars_);
        }
    }

private:
    void skipSpace() {
        while (pos_ < s_.size()) {
            if (s_[pos_] == '\n') { ++pos_; continue; }
            std::size_t n = blankAt(s_, pos_);
            if (n == 0) break;
            pos_ += n;
        }
    }
    void skipBlanks() {
        while (std::size_t n = blankAt(s_, pos_)) pos_ += n;
    }

    std::unexpected<Error> syntaxError(std::string_view what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        return Fail("line " + std::to_string(line) + ": " + std::string(what));
    }

    Status statement() {
        std::string_view rest = std::string_view(s_).substr(pos_);
        // 'export' counts only when a blank follows it, so exportX=1 sets the key exportX.
        if (rest.starts_with("export") && blankAt(rest, 6) > 0) {
            pos_ += 6;
            skipBlanks();
            if (pos_ >= s_.size() || s_[pos_] == '\n') return syntaxError("export without a variable");
        } else if (rest == "export") {
            return syntaxError("export without a variable");
        }

        // Key: up to the first separator.
        std::size_t start = pos_;
        std::size_t sep = s_.find_first_of("=:", pos_);
        std::size_t nl = s_.find('\n', pos_);
        if (sep == std::string::npos && nl == std::string::npos) {
            // A last line without separator or line feed sets nothing.
            pos_ = s_.size();
            done_ = true;
            return {};
        }
        std::size_t i = pos_;
        // Blanks inside a key are passed over and trimmed only at its ends, so 'A B=1' sets the
        // key 'A B'.
        while (i < s_.size() && s_[i] != '=' && s_[i] != ':') {
            if (isKeyChar(s_[i])) { ++i; continue; }
            if (std::size_t n = blankAt(s_, i)) { i += n; continue; }
            pos_ = i;
            return syntaxError(s_[i] == '\n' ? "a line without '=' or ':'" : "invalid character in a name");
        }
        std::string key(trimBlanks(std::string_view(s_).substr(start, i - start)));
        pos_ = i + 1;
        skipBlanks();

        std::string value;
        if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
            char quote = s_[pos_];
            std::size_t close = pos_ + 1;
            // A quote after a backslash does not close the value: for "a\"b" the search passes the
            // escaped quote and stops at the last one, leaving a\"b inside.
            for (;; ++close) {
                close = s_.find(quote, close);
                if (close == std::string::npos) return syntaxError("a quoted value without its closing quote");
                if (s_[close - 1] != '\\') break;
            }
            std::string_view inner = std::string_view(s_).substr(pos_ + 1, close - pos_ - 1);
            while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
            while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
            pos_ = close + 1;
            // Single-quoted text stays literal; double-quoted text is unescaped and then expanded,
            // so "\$HOME" gives $HOME while "$HOME" takes the value an earlier statement gave
            // HOME.
            value = quote == '"' ? expand(unescape(inner)) : std::string(inner);
        } else {
            // An unquoted value ends at a line feed or at a carriage return, whichever comes
            // first.
            std::size_t end = s_.find_first_of("\n\r", pos_);
            if (end == std::string::npos) end = s_.size();
            std::string_view text = std::string_view(s_).substr(pos_, end - pos_);
            // A comment starts at the last '#' that directly follows a blank.
            for (std::size_t h = text.size(); h-- > 1;) {
                // The scan runs from the end, so the last match wins: 'a #b #c' keeps 'a #b'. A
                // '#' at index 0 is never a comment.
                if (text[h] == '#' && blankEndsAt(text, h)) {
                    text = text.substr(0, h);
                    break;
                }
            }
            value = expand(std::string(trimBlanks(text)));
            // The cursor stays on the line end, which skipSpace passes over before the next
            // statement.
            pos_ = end;
        }
        set(std::move(key), std::move(value));
        return {};
    }

    // Double-quoted values: \n and \r become control characters, a backslash
    // before anything but '$' is dropped; "\$" is left for expand().
    static std::string unescape(std::string_view in) {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '\\' || i + 1 >= in.size()) {
                out.push_back(in[i]);
                continue;
            }
            char next = in[++i];
            if (next == 'n') out.push_back('\n');
            else if (next == 'r') out.push_back('\r');
            else if (next == '$') out.append("\\$");
            else out.push_back(next);
        }
        return out;
    }

    // $NAME and ${NAME} take the value an earlier statement gave NAME; "\$"
    // keeps the dollar literally.
    std::string expand(std::string_view in) const {
        std::string out;
        out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == '$') {
                out.push_back('$');
                ++i;
                // The name after an escaped dollar is copied as it is.
                while (i + 1 < in.size() && isNameChar(in[i + 1])) out.push_back(in[++i]);
                continue;
            }
            if (in[i] != '$') {
                out.push_back(in[i]);
                continue;
            }
            std::size_t j = i + 1;
            // ${NAME} needs its closing brace; for "${A" or a lone "$" the dollar is kept and the
            // later rounds copy the rest as it is.
            bool braced = j < in.size() && in[j] == '{';
            if (braced) ++j;
            std::size_t nameStart = j;
            while (j < in.size() && isNameChar(in[j])) ++j;
            std::size_t nameLen = j - nameStart;
            if (nameLen == 0 || (braced && (j >= in.size() || in[j] != '}'))) {
                out.push_back('$');
                continue;
            }
            // A name that no earlier statement set expands to nothing; the process environment is
            // not consulted.
            out.append(lookup(in.substr(nameStart, nameLen)));
            // For ${AB} at i=0, j stops on '}' at 4 and i becomes 4. For $AB, j stops at 3 and i
            // becomes 2. In both cases the loop step then moves past the name.
            i = braced ? j : j - 1;
        }
        return out;
    }

    std::string_view lookup(std::string_view name) const {
        for (const auto& [k, v] : vars_)
            if (k == name) return v;
        return {};
    }

    // A repeated key overwrites its value but keeps the place of its first appearance.
    void set(std::string key, std::string value) {
        for (auto& [k, v] : vars_) {
            if (k == key) {
                v = std::move(value);
                return;
            }
        }
        vars_.emplace_back(std::move(key), std::move(value));
    }

    std::string s_;
    std::size_t pos_ = 0;
    bool done_ = false;
    Variables vars_;
};

std::string normaliseLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR
        // stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

Result<Variables> Parse(std::string_view text) { return Parser(normaliseLineEnds(text)).Run(); }

Status Load(const std::string& path) {
    // Plain POSIX reads: no stream exceptions, and a directory or a device is
    // refused instead of read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail("open " + path + ": not a regular file");
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) { text.append(chunk, static_cast<std::size_t>(n)); continue; }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Fail("read " + path + ": " + std::strerror(e));
        }
        break;
    }
    ::close(fd);
    auto vars = Parse(text);
    // On a syntax error no variable is set, since the whole text is parsed first.
    if (!vars) return std::unexpected(vars.error());

    std::unordered_set<std::string> present;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        // An entry without '=' counts as a name under its whole text, since find gives npos and
        // substr takes everything.
        present.emplace(kv.substr(0, kv.find('=')));
    }
    for (const auto& [k, v] : *vars) {
        // Names set before this call keep their values; a name the file repeats reaches this loop
        // only once.
        if (present.contains(k)) continue;
        // A value with a NUL byte cannot be held by the environment; such a
        // variable is left unset like any other that cannot be set.
        if (v.find('\0') != std::string::npos) continue;
        (void)::setenv(k.c_str(), v.c_str(), 1);
    }
    // The result of setenv is ignored, so Load succeeds whenever the file reads and parses.
    return {};
}

}  // namespace platform::dotenv

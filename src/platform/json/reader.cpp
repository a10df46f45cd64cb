/*
 * Reads one JSON value byte by byte with a state machine. Open objects and arrays live on a vector
 * of Frames instead of the call stack. String, number and literal bytes are only checked for
 * syntax as they pass. When a string's closing quote arrives, its raw bytes go through Unquote. A
 * key at the record's own level then picks a field through matchField, and a value at that level
 * is written through that field's pointer. A syntax error stops reading at once. A value of the
 * wrong kind is only saved, and Run reports it after the whole value has been read. The helpers
 * below serve Unquote and the byte quoting used in error texts.
 */
#include "platform/json/reader.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::json {

namespace {

// Only the four JSON white-space bytes count, so a vertical tab or form feed where a value or
// token should start is reported as an invalid character.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a non-hex byte, and every caller tests for a negative result.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Emits 1 to 4 bytes depending on the code point's range. For example, 0xE9 becomes 0xC3 0xA9.
// Callers here never pass more than U+10FFFF: Unquote passes at most a combined surrogate pair or
// U+FFFD, and QuoteChar passes a single byte value.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Stands in for each invalid UTF-8 byte and for each unpaired surrogate half that Unquote meets.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t validSequence(std::string_view s) {
    // `b` reads without a bounds check, so `s` must not be empty; Unquote calls this only while
    // bytes remain. `cont` checks bounds, so a sequence cut off by the end of `s` gives 0.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) {
        return i < s.size() && b(i) >= lo && b(i) <= hi;
    };
    // The narrowed second-byte ranges are what reject overlong forms (after 0xE0 and 0xF0), UTF-16
    // surrogates (after 0xED) and code points above U+10FFFF (after 0xF4). Lead bytes 0x80-0xC1
    // and 0xF5-0xFF fall through to 0.
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// The four hex digits at s[i..i+4) as a code unit, or -1.
long hex4(std::string_view s, std::size_t i) {
    // A run cut short by the end of `s`, or any non-hex byte among the four, gives -1. For
    // example, "00e9" gives 0xE9.
    if (i + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int h = hexValue(static_cast<unsigned char>(s[i + k]));
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Key equality ignoring letter case. The JSON keys are ASCII, so the only
// non-ASCII letters that can match one are those whose case folding lands on an
// ASCII letter: the long s (U+017F) and the Kelvin sign (U+212A).
bool equalFold(std::string_view key, std::string_view jsonKey) {
    // One byte of `jsonKey` can consume one, two or three bytes of `key`. For example, the Kelvin
    // sign followed by "ey" matches "key". Any other non-ASCII byte in `key` fails at once. Both
    // texts must be used up together, so a prefix never matches.
    std::size_t i = 0, j = 0;
    while (i < key.size() && j < jsonKey.size()) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        char folded;
        if (c < 0x80) {
            folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            i += 1;
        } else if (key.substr(i, 2) == "\xC5\xBF") {
            folded = 's';
            i += 2;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
            folded = 'k';
            i += 3;
        } else {
            return false;
        }
        char want = jsonKey[j];
        if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
        if (folded != want) return false;
        ++j;
    }
    return i == key.size() && j == jsonKey.size();
}

// Each state names where in the JSON grammar the next byte falls. Zero, Int, Frac and ExpDigits
// are the states in which a number may end.
enum class State {
    BeginValue,
    BeginValueOrEmpty,   // just after '['
    BeginStringOrEmpty,  // just after '{'
    BeginString,         // after ',' in an object
    EndValue,
    InString,
    InStringEsc,
    InStringEscU,
    Neg,
    Zero,   // after a leading 0, or the integer digits
    Int,    // inside the integer digits
    Dot,
    Frac,
    Exp,
    ExpSign,
    ExpDigits,
    Literal,
};

// One Frame is pushed for each open object or array. In an object, `inKey` is true from the '{' or
// ',' until the ':'.
struct Frame {
    bool object = false;
    bool inKey = false;  // objects: reading a key (before ':')
};

// Used once per call. `fields_` and the strings it points to must outlive Run, because member
// values are written into them as soon as they are read.
class Decoder {
public:
    Decoder(std::string_view in, std::string_view typeName, std::span<const TextField> fields)
        : in_(in), typeName_(typeName), fields_(fields) {}

    // `pos_` is advanced only here. A byte is stepped twice only when it ends a number. Reading
    // stops as soon as the outermost value ends, so the bytes after it are never looked at.
    Result<std::size_t> Run() {
        bool sawNonSpace = false;
        for (pos_ = 0; pos_ < in_.size(); ++pos_) {
            unsigned char c = static_cast<unsigned char>(in_[pos_]);
            if (!isSpace(c)) sawNonSpace = true;
            step(c);
            if (error_) return Fail(*error_);
            if (finished_) break;
        }
        // Inputs such as "12" end in Int and count as complete. "1." ends in Dot and "-" ends in
        // Neg, so both give "unexpected EOF". Empty or all-space input gives "EOF".
        if (!finished_) {
            // A number is the one value whose end is known only from what follows it.
            bool numberComplete = state_ == State::Zero || state_ == State::Int || state_ == State::Frac ||
                                  state_ == State::ExpDigits;
            // A number still inside an array or object is not complete, since its closing bracket
            // is missing.
            if (numberComplete && stack_.empty()) {
                finished_ = true;
                consumed_ = in_.size();
            } else {
                return Fail(sawNonSpace ? "unexpected EOF" : "EOF");
            }
        }
        // Reached only when the syntax was fine, so a syntax error always wins over a kind
        // mismatch.
        if (mismatch_) return Fail(*mismatch_);
        return consumed_;
    }

private:
    // Only the first error is kept. The re-step that numberDone makes cannot overwrite an error
    // raised just before it.
    void fail(unsigned char c, std::string_view context) {
        if (!error_) error_ = "invalid character " + QuoteChar(c) + " " + std::string(context);
    }

    // True while reading the value of one of the record's own members, after its ':'.
    bool atMemberValue() const { return stack_.size() == 1 && stack_.back().object && !stack_.back().inKey; }

    // A value starts at the current byte; `kind` is its JSON kind. Only the
    // record itself and its members' values matter to the record.
    void valueStarts(std::string_view kind) {
        // At the top level only an object or null fits the record. A mismatch is saved, but
        // reading goes on so that syntax errors still take precedence.
        if (stack_.empty()) {
            if (kind != "object" && kind != "null") {
                saveMismatch("cannot unmarshal " + std::string(kind) + " into value of type " + std::string(typeName_));
            }
            return;
        }
        // Values nested inside a member's value, and values of keys that match no field, are never
        // kind-checked.
        if (!atMemberValue() || field_ < 0) return;
        if (kind == "string" || kind == "null") return;
        saveMismatch("cannot unmarshal " + std::string(kind) + " into field " + std::string(typeName_) + "." +
                     std::string(fields_[static_cast<std::size_t>(field_)].key) + " of type string");
    }

    void saveMismatch(std::string text) {
        if (!mismatch_) mismatch_ = std::move(text);
    }

    // A new object frame starts with inKey set, because its first token must be a key. The limit
    // counts every open frame, the record's own included.
    void push(bool object, unsigned char c) {
        if (stack_.size() >= kMaxDepth) {
            fail(c, "exceeded max depth");
            return;
        }
        stack_.push_back(Frame{object, object});
    }

    // `consumed_` includes the closing byte itself. For example, for "{} x" the result is 2.
    void valueDone() {
        if (stack_.empty()) {
            finished_ = true;
            consumed_ = pos_ + 1;
            return;
        }
        state_ = State::EndValue;
    }

    // The byte after a number: the number ended just before it.
    void numberDone(unsigned char c) {
        // The byte that ended the number is not part of it. Inside a container it is stepped again
        // in EndValue, so a following ',', ']', '}' or space is handled there. At the top level it
        // is left unread: for "12 " the result is 2.
        if (stack_.empty()) {
            finished_ = true;
            consumed_ = pos_;
            return;
        }
        state_ = State::EndValue;
        step(c);
    }

    void stringDone() {
        // `pos_` is at the closing quote, so `raw` excludes both quotes but keeps the escapes.
        std::string_view raw = in_.substr(strStart_, pos_ - strStart_);
        bool recordLevel = stack_.size() == 1 && stack_.back().object;
        if (strIsKey_) {
            // Keys of nested objects leave `field_` alone. The value therefore goes to the field
            // chosen by the most recent record-level key.
            if (recordLevel) field_ = matchField(Unquote(raw));
            state_ = State::EndValue;
            return;
        }
        // Each occurrence overwrites the field, which is how the last duplicate key wins. Null
        // never reaches here, so it leaves the field unchanged.
        if (recordLevel && field_ >= 0) *fields_[static_cast<std::size_t>(field_)].value = Unquote(raw);
        valueDone();
    }

    // The whole exact pass runs before any case-folded pass. For example, with fields "ID" then
    // "id", the key "id" picks index 1, and "Id" picks index 0.
    int matchField(const std::string& key) const {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key == key) return static_cast<int>(i);
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (equalFold(key, fields_[i].key)) return static_cast<int>(i);
        }
        return -1;
    }

    void beginString(bool isKey) {
        state_ = State::InString;
        // The opening quote is at `pos_`, so the text starts one byte later.
        strStart_ = pos_ + 1;
        strIsKey_ = isKey;
    }

    void beginLiteral(std::string_view lit) {
        literal_ = lit;
        // beginValue has already consumed the first letter, so matching starts at index 1.
        literalAt_ = 1;
        state_ = State::Literal;
    }

    void step(unsigned char c) {
        switch (state_) {
        // Only directly after '[' may ']' close the array; after a ',' the same byte fails as a
        // value start.
        case State::BeginValueOrEmpty:
            if (isSpace(c)) return;
            if (c == ']') {
                stack_.pop_back();
                valueDone();
                return;
            }
            beginValue(c);
            return;
        case State::BeginValue:
            if (isSpace(c)) return;
            beginValue(c);
            return;
        case State::BeginStringOrEmpty:
            if (isSpace(c)) return;
            if (c == '}') {
                stack_.pop_back();
                valueDone();
                return;
            }
            // The shared case tests for space again; that test has no effect because spaces
            // already returned above.
            [[fallthrough]];
        case State::BeginString:
            if (isSpace(c)) return;
            if (c == '"') {
                beginString(true);
                return;
            }
            fail(c, "looking for beginning of object key string");
            return;
        case State::EndValue:
            endValue(c);
            return;
        case State::InString:
            // Bytes of 0x20 and above, invalid UTF-8 included, pass through here unchecked;
            // Unquote replaces the invalid ones later.
            if (c == '"') {
                stringDone();
            } else if (c == '\\') {
                state_ = State::InStringEsc;
            } else if (c < 0x20) {
                fail(c, "in string literal");
            }
            return;
        case State::InStringEsc:
            switch (c) {
            case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
                state_ = State::InString;
                return;
            case 'u':
                // Only hex syntax is checked here. Whether surrogate halves pair up is decided
                // later in Unquote.
                hexLeft_ = 4;
                state_ = State::InStringEscU;
                return;
            default:
                fail(c, "in string escape code");
                return;
            }
        case State::InStringEscU:
            if (hexValue(c) < 0) {
                fail(c, "in \\u hexadecimal character escape");
                return;
            }
            if (--hexLeft_ == 0) state_ = State::InString;
            return;
        case State::Neg:
            if (c == '0') {
                state_ = State::Zero;
            } else if (c >= '1' && c <= '9') {
                state_ = State::Int;
            } else {
                fail(c, "in numeric literal");
            }
            return;
        // A non-digit inside the integer part is handled exactly as after a lone 0. Zero itself
        // takes no digit, so "[01]" fails with "after array element", while a top-level "01" ends
        // after one byte.
        case State::Int:
            if (isDigit(c)) return;
            [[fallthrough]];
        case State::Zero:
            if (c == '.') {
                state_ = State::Dot;
            } else if (c == 'e' || c == 'E') {
                state_ = State::Exp;
            } else {
                numberDone(c);
            }
            return;
        // A fraction needs at least one digit, so "1." followed by ']' fails here.
        case State::Dot:
            if (isDigit(c)) {
                state_ = State::Frac;
            } else {
                fail(c, "after decimal point in numeric literal");
            }
            return;
        case State::Frac:
            if (isDigit(c)) return;
            if (c == 'e' || c == 'E') {
                state_ = State::Exp;
            } else {
                numberDone(c);
            }
            return;
        // The exponent sign is optional, but at least one digit must follow: "1e+" followed by ','
        // fails.
        case State::Exp:
            if (c == '+' || c == '-') {
                state_ = State::ExpSign;
                return;
            }
            [[fallthrough]];
        case State::ExpSign:
            if (isDigit(c)) {
                state_ = State::ExpDigits;
            } else {
                fail(c, "in exponent of numeric literal");
            }
            return;
        case State::ExpDigits:
            if (isDigit(c)) return;
            numberDone(c);
            return;
        case State::Literal:
            // The expected letter is named in the error text, for example "(expecting 'u')" after
            // "tr".
            if (static_cast<char>(c) != literal_[literalAt_]) {
                fail(c, "in literal " + std::string(literal_) + " (expecting '" + literal_[literalAt_] + "')");
                return;
            }
            if (++literalAt_ == literal_.size()) valueDone();
            return;
        }
    }

    // valueStarts is called before push, so the kind check sees the enclosing level and not the
    // new container.
    void beginValue(unsigned char c) {
        switch (c) {
        case '{':
            valueStarts("object");
            push(true, c);
            state_ = State::BeginStringOrEmpty;
            return;
        case '[':
            valueStarts("array");
            push(false, c);
            state_ = State::BeginValueOrEmpty;
            return;
        case '"':
            valueStarts("string");
            beginString(false);
            return;
        case '-':
            valueStarts("number");
            state_ = State::Neg;
            return;
        case 't':
            valueStarts("bool");
            beginLiteral("true");
            return;
        case 'f':
            valueStarts("bool");
            beginLiteral("false");
            return;
        case 'n':
            valueStarts("null");
            beginLiteral("null");
            return;
        default:
            if (isDigit(c)) {
                valueStarts("number");
                state_ = c == '0' ? State::Zero : State::Int;
                return;
            }
            fail(c, "looking for beginning of value");
        }
    }

    // The stack is never empty here: EndValue is set only while a frame is open, because an
    // outermost value finishes the run instead.
    void endValue(unsigned char c) {
        if (isSpace(c)) return;
        Frame& top = stack_.back();
        if (top.object && top.inKey) {
            if (c == ':') {
                top.inKey = false;
                state_ = State::BeginValue;
                return;
            }
            fail(c, "after object key");
            return;
        }
        if (top.object) {
            if (c == ',') {
                top.inKey = true;
                state_ = State::BeginString;
                return;
            }
            if (c == '}') {
                stack_.pop_back();
                valueDone();
                return;
            }
            fail(c, "after object key:value pair");
            return;
        }
        // In an array, a ',' leads to BeginValue and not BeginValueOrEmpty, so a trailing ",]" is
        // refused.
        if (c == ',') {
            state_ = State::BeginValue;
            return;
        }
        if (c == ']') {
            stack_.pop_back();
            valueDone();
            return;
        }
        fail(c, "after array element");
    }

    std::string_view in_;
    std::string_view typeName_;
    std::span<const TextField> fields_;

    std::size_t pos_ = 0;
    State state_ = State::BeginValue;
    std::vector<Frame> stack_;
    bool finished_ = false;
    std::size_t consumed_ = 0;
    std::optional<std::string> error_;
    std::optional<std::string> mismatch_;

    int field_ = -1;  // the record field the current member fills, or -1
    std::size_t strStart_ = 0;
    bool strIsKey_ = false;
    int hexLeft_ = 0;
    std::string_view literal_;
    std::size_t literalAt_ = 0;
};

}  // namespace

// Bytes below 0x20 that have no short escape appear as '\x01', and 0x7F as '\x7f'.
std::string QuoteChar(unsigned char c) {
    switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "'";
    // The switch above has already handled the control bytes that have short escapes.
    if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else if (c < 0x7F) {
        out += static_cast<char>(c);
    } else if (c < 0xA0 || c == 0xA0 || c == 0xAD) {
        // A byte is shown as the code point of the same number; these ones do
        // not print.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        // The byte is printed as the character of the same number, encoded as UTF-8. For example,
        // 0xE9 becomes the two bytes 0xC3 0xA9 inside the quotes.
        appendUtf8(out, c);
    }
    out += '\'';
    return out;
}

// Escapes are expanded one after another, and every other byte is checked as UTF-8 on its own. The
// result can only be the same length as `raw` or shorter, except where U+FFFD replaces a single
// byte.
std::string Unquote(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // A backslash as the very last byte is not treated as an escape; it is copied by the UTF-8
        // path below.
        if (c == '\\' && i + 1 < raw.size()) {
            char e = raw[i + 1];
            switch (e) {
            case 'b': out += '\b'; i += 2; continue;
            case 'f': out += '\f'; i += 2; continue;
            case 'n': out += '\n'; i += 2; continue;
            case 'r': out += '\r'; i += 2; continue;
            case 't': out += '\t'; i += 2; continue;
            case 'u': {
                long unit = hex4(raw, i + 2);
                if (unit < 0) {  // not well formed; cannot come from the decoder
                    out += static_cast<char>(c);
                    ++i;
                    continue;
                }
                i += 6;
                std::uint32_t cp = static_cast<std::uint32_t>(unit);
                // A high half with no low half after it, or a lone low half, becomes U+FFFD.
                // Whatever escape follows is then read on its own in the next round.
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    // Only a high half followed by an escaped low half makes a
                    // character; any other half stands for U+FFFD on its own.
                    long low = (cp <= 0xDBFF && i + 1 < raw.size() && raw[i] == '\\' && raw[i + 1] == 'u')
                                   ? hex4(raw, i + 2)
                                   : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                        i += 6;
                    } else {
                        cp = kReplacement;
                    }
                }
                appendUtf8(out, cp);
                continue;
            }
            default:  // \\ \/ \"
                out += e;
                i += 2;
                continue;
            }
        }
        // Each byte that does not start a valid sequence becomes its own U+FFFD. Two stray bytes
        // therefore give two replacements.
        std::size_t len = validSequence(raw.substr(i));
        if (len == 0) {
            appendUtf8(out, kReplacement);
            ++i;
        } else {
            out.append(raw.substr(i, len));
            i += len;
        }
    }
    return out;
}

Result<std::size_t> DecodeRecord(std::string_view input, std::string_view typeName,
                                 std::span<const TextField> fields) {
    // Fields are written as their values are read. A field read before an error or mismatch keeps
    // its new value even though a failure is returned.
    return Decoder(input, typeName, fields).Run();
}

}  // namespace platform::json

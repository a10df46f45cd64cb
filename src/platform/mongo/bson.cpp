/*
 * Wraps libbson: ObjectId converts between the driver's 12-byte oid and hex text, and Document
 * owns one bson_t, freeing it on destruction and deep-copying it on copy. Appends go straight into
 * the underlying buffer in call order; every getter walks the top-level keys through the private
 * find and returns nullopt when the key is absent or holds another type. A moved-from Document
 * holds a null pointer: appends allocate a fresh document, lookups find nothing, Size gives 0 and
 * Json gives an empty object.
 */
#include "platform/mongo/bson.hpp"

#include <cmath>
#include <new>

namespace platform::mongo {
namespace {

// libbson takes key lengths as int; our keys are short literals, but a huge one
// must not wrap into a negative length.
int keyLen(std::string_view key) { return key.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(key.size()); }

// Turns libbson's null return into the standard allocation exception, so constructors and appends
// report running out of memory the C++ way.
bson_t* mustNew() {
    bson_t* doc = bson_new();
    if (doc == nullptr) throw std::bad_alloc();
    return doc;
}

// Names used only in DecodeText's error text; types without a case, such as regex or timestamp,
// read as unsupported type.
const char* typeName(bson_type_t t) {
    switch (t) {
        case BSON_TYPE_DOUBLE: return "double";
        case BSON_TYPE_UTF8: return "string";
        case BSON_TYPE_DOCUMENT: return "embedded document";
        case BSON_TYPE_ARRAY: return "array";
        case BSON_TYPE_BINARY: return "binary";
        case BSON_TYPE_OID: return "objectID";
        case BSON_TYPE_BOOL: return "boolean";
        case BSON_TYPE_DATE_TIME: return "datetime";
        case BSON_TYPE_INT32: return "int32";
        case BSON_TYPE_INT64: return "int64";
        case BSON_TYPE_DECIMAL128: return "decimal128";
        default: return "unsupported type";
    }
}

}  // namespace

ObjectId ObjectId::New() {
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    ObjectId id;
    std::copy(std::begin(oid.bytes), std::end(oid.bytes), id.bytes.begin());
    return id;
}

// Each pair of characters becomes one byte, high nibble first: "0a" gives 0*16+10 = 10. Any
// non-hex character ends with nullopt.
std::optional<ObjectId> ObjectId::FromHex(std::string_view hex) {
    if (hex.size() != 24) return std::nullopt;
    ObjectId id;
    for (std::size_t i = 0; i < 12; ++i) {
        int v = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            char c = hex[2 * i + j];
            int d = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                  : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        id.bytes[i] = static_cast<std::uint8_t>(v);
    }
    return id;
}

std::string ObjectId::Hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(24, '0');
    for (std::size_t i = 0; i < 12; ++i) {
        // High nibble, then low: byte 0xa7 gives 'a' then '7'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xf];
    }
    return out;
}

Document::Document() : doc_(mustNew()) {}
Document::Document(bson_t* doc) noexcept : doc_(doc) {}
Document::Document(const Document& other) : doc_(bson_copy(other.doc_)) {
    if (doc_ == nullptr) throw std::bad_alloc();
}
Document::Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
// Copy-and-swap: the argument was already copied or moved in, so the swap cannot fail and the old
// pointer is freed along with `other`.
Document& Document::operator=(Document other) noexcept {
    std::swap(doc_, other.doc_);
    return *this;
}
Document::~Document() {
    if (doc_ != nullptr) bson_destroy(doc_);
}

// A moved-from document is re-armed on first use so that it stays valid.
#define AUTH_BSON_READY() \
    do {                   \
        if (doc_ == nullptr) doc_ = mustNew(); \
    } while (0)

Document& Document::AppendText(std::string_view key, std::string_view value) {
    AUTH_BSON_READY();
    // The value length is capped at INT32_MAX so that the int argument cannot go negative.
    bson_append_utf8(doc_, key.data(), keyLen(key), value.data(), static_cast<int>(std::min<std::size_t>(value.size(), 0x7fffffff)));
    return *this;
}
Document& Document::AppendInt32(std::string_view key, std::int32_t value) {
    AUTH_BSON_READY();
    bson_append_int32(doc_, key.data(), keyLen(key), value);
    return *this;
}
Document& Document::AppendInt64(std::string_view key, std::int64_t value) {
    AUTH_BSON_READY();
    bson_append_int64(doc_, key.data(), keyLen(key), value);
    return *this;
}
Document& Document::AppendBool(std::string_view key, bool value) {
    AUTH_BSON_READY();
    bson_append_bool(doc_, key.data(), keyLen(key), value);
    return *this;
}
Document& Document::AppendObjectId(std::string_view key, const ObjectId& value) {
    AUTH_BSON_READY();
    bson_oid_t oid;
    std::copy(value.bytes.begin(), value.bytes.end(), std::begin(oid.bytes));
    bson_append_oid(doc_, key.data(), keyLen(key), &oid);
    return *this;
}
Document& Document::AppendDocument(std::string_view key, const Document& value) {
    AUTH_BSON_READY();
    bson_append_document(doc_, key.data(), keyLen(key), value.Raw());
    return *this;
}
Document& Document::AppendArrayOf(std::string_view key, const Document& value) {
    AUTH_BSON_READY();
    // The child writes into the parent's buffer between begin and end, so nothing else may be
    // appended to doc_ in between.
    bson_t child;
    bson_append_array_begin(doc_, key.data(), keyLen(key), &child);
    // BSON arrays are documents keyed by decimal indexes, so the single element takes the key "0".
    bson_append_document(&child, "0", 1, value.Raw());
    bson_append_array_end(doc_, &child);
    return *this;
}

#undef AUTH_BSON_READY

// A linear scan that leaves `it` on the matched element for the caller's typed read; if a key
// repeats, the first match wins.
bool Document::find(std::string_view key, bson_iter_t& it) const {
    if (doc_ == nullptr || !bson_iter_init(&it, doc_)) return false;
    // Compare by length, not as C strings: a key with a NUL never matches a shorter one.
    while (bson_iter_next(&it)) {
        std::uint32_t len = bson_iter_key_len(&it);
        if (len == key.size() && std::string_view(bson_iter_key(&it), len) == key) return true;
    }
    return false;
}

bool Document::Has(std::string_view key) const {
    bson_iter_t it;
    return find(key, it);
}

std::optional<std::string> Document::Text(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
    std::uint32_t len = 0;
    const char* p = bson_iter_utf8(&it, &len);
    return std::string(p, len);
}

std::optional<ObjectId> Document::Id(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it) || !BSON_ITER_HOLDS_OID(&it)) return std::nullopt;
    const bson_oid_t* oid = bson_iter_oid(&it);
    ObjectId id;
    std::copy(std::begin(oid->bytes), std::end(oid->bytes), id.bytes.begin());
    return id;
}

std::optional<std::int64_t> Document::Integer(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it)) return std::nullopt;
    if (BSON_ITER_HOLDS_INT32(&it)) return bson_iter_int32(&it);
    if (BSON_ITER_HOLDS_INT64(&it)) return bson_iter_int64(&it);
    if (BSON_ITER_HOLDS_DOUBLE(&it)) {
        double d = bson_iter_double(&it);
        // Only finite whole doubles below 9e15 in magnitude convert, a range where every integer
        // is exact: 3.0 gives 3, while 3.5 or NaN give nullopt.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<bool> Document::Bool(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it) || !BSON_ITER_HOLDS_BOOL(&it)) return std::nullopt;
    return bson_iter_bool(&it);
}

// Accepts an array as well as a document, returning it with its index keys. The bytes are copied,
// so the result outlives this document.
std::optional<Document> Document::Sub(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it) || !(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it))) return std::nullopt;
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
        bson_iter_document(&it, &len, &data);
    } else {
        bson_iter_array(&it, &len, &data);
    }
    bson_t* copy = bson_new_from_data(data, len);
    if (copy == nullptr) return std::nullopt;
    return Document(copy);
}

Result<std::string> Document::DecodeText(std::string_view key) const {
    bson_iter_t it;
    if (!find(key, it)) return std::string();
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_UTF8: {
            std::uint32_t len = 0;
            const char* p = bson_iter_utf8(&it, &len);
            return std::string(p, len);
        }
        // Id repeats the lookup; the type has just matched, so it always yields a value.
        case BSON_TYPE_OID: return Id(key)->Hex();
        case BSON_TYPE_NULL: return std::string();
        default:
            return Fail("error decoding key " + std::string(key) + ": cannot decode " +
                        typeName(bson_iter_type(&it)) + " into a string type");
    }
}

// bson_count_keys walks the whole document, so this takes time linear in its keys.
std::size_t Document::Size() const { return doc_ == nullptr ? 0 : bson_count_keys(doc_); }

std::string Document::Json() const {
    if (doc_ == nullptr) return "{ }";
    std::size_t len = 0;
    char* s = bson_as_relaxed_extended_json(doc_, &len);
    // An encoding failure gives empty text, distinct from the "{ }" that a moved-from document
    // gives.
    if (s == nullptr) return {};
    std::string out(s, len);
    bson_free(s);
    return out;
}

}  // namespace platform::mongo

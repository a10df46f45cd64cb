#pragma once
// An owning BSON document and the ObjectId, so that no bson_t escapes without
// an owner. Values are appended in call order; lookups go by key.
#include <bson/bson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::mongo {

struct ObjectId {
    std::array<std::uint8_t, 12> bytes{};

    // A fresh identifier from the driver's generator (time first, then process
    // and counter), unique across threads.
    static ObjectId New();
    // From exactly 24 hexadecimal characters (either case); nullopt otherwise.
    static std::optional<ObjectId> FromHex(std::string_view hex);
    // 24 lowercase hexadecimal characters.
    std::string Hex() const;

    bool operator==(const ObjectId&) const = default;
};

class Document {
public:
    Document();
    // Takes ownership of `doc` (allocated by libbson).
    explicit Document(bson_t* doc) noexcept;
    Document(const Document& other);
    Document(Document&& other) noexcept;
    Document& operator=(Document other) noexcept;
    ~Document();

    const bson_t* Raw() const noexcept { return doc_; }
    bson_t* Raw() noexcept { return doc_; }

    // Texts may hold any bytes, NUL included: BSON strings carry their length.
    Document& AppendText(std::string_view key, std::string_view value);
    Document& AppendInt32(std::string_view key, std::int32_t value);
    Document& AppendInt64(std::string_view key, std::int64_t value);
    Document& AppendBool(std::string_view key, bool value);
    Document& AppendObjectId(std::string_view key, const ObjectId& value);
    Document& AppendDocument(std::string_view key, const Document& value);
    // An array whose single element is `value`.
    Document& AppendArrayOf(std::string_view key, const Document& value);

    bool Has(std::string_view key) const;
    std::optional<std::string> Text(std::string_view key) const;
    std::optional<ObjectId> Id(std::string_view key) const;
    std::optional<std::int64_t> Integer(std::string_view key) const;  // int32, int64 or integral double
    std::optional<bool> Bool(std::string_view key) const;
    std::optional<Document> Sub(std::string_view key) const;  // embedded document

    // The value under `key` as text: a string as is, an ObjectId as its hex form,
    // a missing key or null as empty text. Any other type is an error naming the key.
    Result<std::string> DecodeText(std::string_view key) const;

    std::size_t Size() const;  // number of top-level keys
    std::string Json() const;  // relaxed extended JSON, for diagnostics and tests

private:
    bool find(std::string_view key, bson_iter_t& it) const;

    bson_t* doc_;
};

}  // namespace platform::mongo

#pragma once
// Errors are values: every fallible call returns Result<T> (std::expected) and
// the caller decides. An Error carries one message text; database failures also
// carry what the duplicate-key and write-failure tests need.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class ErrorKind {
    Plain,         // a message and nothing else
    NoDocuments,   // "find one" matched nothing; told apart by kind, not by text
    Server,        // the database server answered with an error code
    WriteFailure,  // a write answered with write errors and/or a write-concern error
};

struct CodedMessage {
    std::int32_t code = 0;
    std::string message;
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Plain;
    std::int32_t code = 0;                         // Server: the server's error code
    std::vector<CodedMessage> writeErrors;         // WriteFailure
    std::optional<CodedMessage> writeConcernError; // WriteFailure

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(std::string text, ErrorKind k) : message(std::move(text)), kind(k) {}

    const std::string& What() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// A result that carries no value: success, or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error err) {
    return std::unexpected<Error>(std::move(err));
}

}  // namespace platform

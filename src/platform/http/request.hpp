#pragma once
// What a handler sees of a request, and where it writes its answer. A Request is
// a cheap handle: copies share the message and differ only in their context.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/error.hpp"
#include "platform/http/header.hpp"

namespace platform::http {

// The request body, read by the server before the handler runs, with a read
// position so that a reader that takes only a prefix (one JSON value) leaves the
// rest for a later reader.
class Body {
public:
    Body() = default;
    explicit Body(std::string bytes) : bytes_(std::move(bytes)) {}

    // The bytes not yet read.
    std::string_view Unread() const noexcept { return std::string_view(bytes_).substr(offset_); }
    // Marks `n` more bytes as read.
    void Consume(std::size_t n) noexcept { offset_ = std::min(bytes_.size(), offset_ + n); }
    // Reads everything that is left. Fails only when the body could not be
    // received whole (the server then records why).
    Result<std::string> ReadAll();
    void Close() noexcept { closed_ = true; }
    bool Closed() const noexcept { return closed_; }
    void SetReadError(Error err) { readError_ = std::move(err); }

private:
    std::string bytes_;
    std::size_t offset_ = 0;
    bool closed_ = false;
    std::optional<Error> readError_;
};

struct Message {
    std::string method;     // as received, letter case kept
    std::string target;     // the request-target as received
    std::string path;       // decoded path of the target, without the query
    std::string rawQuery;   // the query without "?", undecoded; empty when absent
    bool hasQuery = false;  // "?" present in the target (even with an empty query)
    int versionMajor = 1;
    int versionMinor = 1;
    Header header;
    Body body;
};

class Request {
public:
    Request() : msg_(std::make_shared<Message>()), ctx_(Context::Background()) {}
    Request(std::shared_ptr<Message> msg, ContextPtr ctx) : msg_(std::move(msg)), ctx_(std::move(ctx)) {}

    const std::string& Method() const noexcept { return msg_->method; }
    const std::string& Target() const noexcept { return msg_->target; }
    const std::string& Path() const noexcept { return msg_->path; }
    const std::string& RawQuery() const noexcept { return msg_->rawQuery; }
    // The URL in text form: the target as received ("/path?query").
    const std::string& Url() const noexcept { return msg_->target; }
    Header& GetHeader() noexcept { return msg_->header; }
    const Header& GetHeader() const noexcept { return msg_->header; }
    Body& GetBody() noexcept { return msg_->body; }
    Message& Msg() noexcept { return *msg_; }
    const Message& Msg() const noexcept { return *msg_; }

    const ContextPtr& Ctx() const noexcept { return ctx_; }
    // A copy of this request that carries `ctx`; the message is shared.
    Request WithContext(ContextPtr ctx) const { return Request(msg_, std::move(ctx)); }

private:
    std::shared_ptr<Message> msg_;
    ContextPtr ctx_;
};

// Where a handler writes its answer. Headers are set first; WriteHeader sends the
// status line (only the first call counts); Write sends body bytes, calling
// WriteHeader(200) first if no status was sent.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual Header& GetHeader() = 0;
    virtual void WriteHeader(int status) = 0;
    virtual Result<std::size_t> Write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

}  // namespace platform::http

/*
 * Runs a blocking HTTP/1.1 server on plain POSIX sockets, with Boost.Beast used only to parse
 * requests. Listener::Listen binds and listens, and Serve accepts on the calling thread. Serve
 * hands each socket, with the shared handler and a copy of the limits, to a detached thread that
 * owns its Connection. serveConnection loops once per request on that socket: it parses the header
 * through FdStream, refuses bad or oversized requests with a canned answer and a lingering close,
 * reads the whole body, and runs the handler with a ConnWriter. The return value of
 * ConnWriter::Finish decides whether the loop reads the next request from the same buffer.
 */
#include "platform/http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/http/answers.hpp"
#include "platform/http/url.hpp"

namespace platform::http {
namespace beasthttp = boost::beast::http;
using boost::system::error_code;

namespace {

// ---- a blocking socket as a Beast stream -------------------------------------

class FdStream {
public:
    using executor_type = void;
    // Does not own the descriptor; connectionThread closes it after serveConnection returns.
    explicit FdStream(int fd) : fd_(fd) {}

    // Fills at most one buffer per call with a single successful recv, which is enough for Beast's
    // read loop. A zero-byte recv becomes eof so Beast can tell a closed peer from a parse error.
    // Empty buffers are skipped, and if every buffer is empty it returns 0 with no error.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            for (;;) {
                ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0) {
                    ec = boost::asio::error::eof;
                    return 0;
                }
                // A signal arrived before any byte did; retry instead of reporting an error.
                if (errno == EINTR) continue;
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
        }
        return 0;
    }
    // The throwing form of the stream contract, for Beast callers that pass no error_code.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Loops because send may accept only part of the bytes. MSG_NOSIGNAL makes a vanished peer
    // give an error instead of raising SIGPIPE. Returns false on any error other than EINTR, and
    // how much was sent is then unknown.
    bool SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    int Fd() const { return fd_; }

private:
    int fd_;
};

// ---- Date header, formatted once per second per thread -------------------------

std::string_view httpDate() {
    // Per-thread cache, so no locking is needed; the cachedLen check forces formatting on a
    // thread's first call.
    thread_local std::time_t cachedSecond = 0;
    thread_local char cached[40];
    thread_local std::size_t cachedLen = 0;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond || cachedLen == 0) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        // The format gives 29 characters for a four-digit year, which fits the 40-byte array.
        cachedLen = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cachedSecond = now;
    }
    // The view points into thread-local storage that changes when the second changes, so callers
    // append it at once.
    return std::string_view(cached, cachedLen);
}

void appendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    // A line break in a value would start a new header; it becomes a space.
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out.append("\r\n");
}

// Rejects empty names, control characters, space, DEL, bytes above 0x7e and ':', any of which
// would corrupt the header line.
bool validFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    }
    return true;
}

// 1xx, 204 and 304 answers carry no body; this decides both whether Write is refused and whether
// Content-Length is sent.
bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// A complete answer the server gives on its own, before or instead of a handler.
std::string cannedAnswer(int status, std::string_view contentType, std::string_view body, bool close) {
    // The status line always says HTTP/1.1 whatever the request's version, and Content-Type is
    // left out when empty, as for "OPTIONS *".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) + "\r\n";
    if (!contentType.empty()) appendHeaderLine(out, "Content-Type", contentType);
    if (close) out.append("Connection: close\r\n");
    appendHeaderLine(out, "Date", httpDate());
    appendHeaderLine(out, "Content-Length", std::to_string(body.size()));
    out.append("\r\n");
    out.append(body);
    return out;
}

// The body is the status and its text, e.g. "431 " followed by StatusText(431), and the connection
// always closes.
std::string plainError(int status) {
    std::string text = std::to_string(status) + " " + std::string(StatusText(status));
    return cannedAnswer(status, "text/plain; charset=utf-8", text, true);
}

// ---- the response writer -----------------------------------------------------

class ConnWriter final : public ResponseWriter {
public:
    // Body bytes held back so that short answers go out with a Content-Length.
    static constexpr std::size_t kBufferBeforeChunking = 16 * 1024;

    // headRequest suppresses body bytes, http11 chooses chunked over close-delimited streaming,
    // and keepAlive starts from the parser's verdict and can only be turned off afterwards.
    ConnWriter(FdStream& stream, bool headRequest, bool http11, bool keepAlive)
        : stream_(stream), head_(headRequest), http11_(http11), keepAlive_(keepAlive) {}

    Header& GetHeader() override { return header_; }

    void WriteHeader(int status) override {
        // The first status wins, so the implicit 200 from Write or Finish never overrides one the
        // handler set.
        if (status_ != 0) return;
        // Out-of-range codes such as 42 or 1000 both become 500.
        if (status < 100 || status > 999) status = 500;
        status_ = status;
        // The header is fixed now: later changes by the handler are not sent.
        head_text_ = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) + "\r\n";
        // Framing, Connection and Date come from how the writer sends the body, so the handler's
        // values are dropped. Invalid names are dropped so that they cannot break the header
        // section.
        for (const auto& [name, value] : header_.Fields()) {
            if (!validFieldName(name) || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
                EqualFold(name, "Connection") || EqualFold(name, "Date")) {
                continue;
            }
            appendHeaderLine(head_text_, name, value);
        }
        // A handler's "Connection: close" ends keep-alive, and finishHead then emits that header
        // itself.
        if (header_.Has("Connection") && EqualFold(header_.Get("Connection"), "close")) keepAlive_ = false;
    }

    // For HEAD, bytes are counted but not sent, so that Finish can report the Content-Length a GET
    // would have had.
    Result<std::size_t> Write(std::string_view bytes) override {
        if (status_ == 0) WriteHeader(200);
        if (failed_) return Fail("write on a closed connection");
        if (!bodyAllowed(status_)) return Fail("http: request method or response status code does not allow body");
        if (head_) {
            written_ += bytes.size();
            return bytes.size();
        }
        // Example: a 10 KiB write is held; a following 8 KiB write would make 18 KiB, which
        // exceeds 16 KiB, so the head goes out, then the held 10 KiB as one chunk, then the 8 KiB
        // as another.
        if (!streaming_ && buf_.size() + bytes.size() <= kBufferBeforeChunking) {
            buf_.append(bytes);
            written_ += bytes.size();
            return bytes.size();
        }
        if (!streaming_ && !startStreaming()) return Fail("connection closed by peer");
        if (!sendChunk(bytes)) return Fail("connection closed by peer");
        written_ += bytes.size();
        return bytes.size();
    }

    // Sends whatever is still held back. False when the connection must close.
    bool Finish() {
        // A handler that wrote nothing still gets a 200 with "Content-Length: 0".
        if (status_ == 0) WriteHeader(200);
        if (failed_) return false;
        if (streaming_) {
            // Close-delimited streaming sends no terminator: startStreaming already cleared
            // keepAlive_, so returning false ends the body by closing.
            if (chunked_) {
                if (!stream_.SendAll("0\r\n\r\n")) failed_ = true;
            }
            return !failed_ && keepAlive_;
        }
        // head_text_ is moved out here, so Finish must run once per writer.
        std::string out = std::move(head_text_);
        finishHead(out);
        // A HEAD answer whose handler wrote 5000 bytes gets "Content-Length: 5000" and no body.
        if (bodyAllowed(status_)) appendHeaderLine(out, "Content-Length", std::to_string(head_ ? written_ : buf_.size()));
        out.append("\r\n");
        if (!head_) out.append(buf_);
        if (!stream_.SendAll(out)) failed_ = true;
        return !failed_ && keepAlive_;
    }

    int Status() const { return status_; }

private:
    // HTTP/1.1 keeps connections open by default, so only HTTP/1.0 needs an explicit keep-alive
    // header.
    void finishHead(std::string& out) {
        if (!keepAlive_) out.append("Connection: close\r\n");
        else if (!http11_) out.append("Connection: keep-alive\r\n");
        appendHeaderLine(out, "Date", httpDate());
    }

    bool startStreaming() {
        streaming_ = true;
        std::string out = std::move(head_text_);
        // Without chunked framing (HTTP/1.0) the end of the body is the end of the connection.
        chunked_ = http11_;
        if (!chunked_) keepAlive_ = false;
        finishHead(out);
        if (chunked_) out.append("Transfer-Encoding: chunked\r\n");
        out.append("\r\n");
        if (!stream_.SendAll(out)) {
            failed_ = true;
            return false;
        }
        // buf_ is cleared after the move because a moved-from string's contents are unspecified.
        std::string held = std::move(buf_);
        buf_.clear();
        if (!held.empty() && !sendChunk(held)) return false;
        return true;
    }

    // An empty input is skipped because a zero-size chunk would end the chunked body early. The
    // size line is hex, e.g. 4096 bytes gives "1000\r\n".
    bool sendChunk(std::string_view bytes) {
        if (bytes.empty()) return true;
        bool ok;
        if (chunked_) {
            char size[32];
            int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            std::string out;
            out.reserve(bytes.size() + static_cast<std::size_t>(n) + 2);
            out.append(size, static_cast<std::size_t>(n));
            out.append(bytes);
            out.append("\r\n");
            ok = stream_.SendAll(out);
        } else {
            ok = stream_.SendAll(bytes);
        }
        if (!ok) failed_ = true;
        return ok;
    }

    FdStream& stream_;
    Header header_;
    std::string head_text_;
    std::string buf_;
    // Counts every byte the handler handed over, whether sent, held or, for HEAD, discarded.
    std::size_t written_ = 0;
    int status_ = 0;
    bool head_;
    bool http11_;
    bool keepAlive_;
    bool streaming_ = false;
    bool chunked_ = false;
    bool failed_ = false;
};

// ---- one connection ----------------------------------------------------------

struct Connection {
    // Heap-allocated by Serve; ownership passes to connectionThread through the pthread argument.
    int fd;
    std::shared_ptr<const Handler> handler;
    ServerLimits limits;
};

// After refusing a request whose body is still coming, stop sending, then read
// and discard for a bounded time and amount so that the client sees the answer
// rather than a reset.
void lingeringClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    // Draining stops at 16 MiB or 2 seconds, whichever comes first.
    constexpr std::size_t kMaxDrain = 16u << 20;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char scratch[16 * 1024];
    std::size_t drained = 0;
    while (drained < kMaxDrain) {
        // The remaining time is recomputed on each pass so that the poll never waits past the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout or a poll error ends the drain.
        if (r <= 0) break;
        ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

// Asterisk is the "*" target, which the caller accepts only with OPTIONS.
enum class TargetKind { Bad, Asterisk, Path };

// Splits the request-target into the decoded path and the raw query.
TargetKind parseTarget(std::string_view target, Message& msg) {
    if (target == "*") {
        msg.path = "*";
        return TargetKind::Asterisk;
    }
    std::string_view rest = target;
    if (!rest.empty() && rest.front() != '/') {
        // Absolute form: scheme "://" authority, then the path.
        std::size_t scheme = rest.find("://");
        // A missing scheme or one of zero length, as in "://x", is refused.
        if (scheme == std::string_view::npos || scheme == 0) return TargetKind::Bad;
        rest.remove_prefix(scheme + 3);
        std::size_t slash = rest.find_first_of("/?");
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    // Only the path is decoded; the query stays raw. "/a%20b?x=1" gives path "/a b" and rawQuery
    // "x=1", and hasQuery tells "/a?" apart from "/a".
    std::size_t q = rest.find('?');
    std::string_view rawPath = rest.substr(0, q);
    if (q != std::string_view::npos) {
        msg.hasQuery = true;
        msg.rawQuery.assign(rest.substr(q + 1));
    }
    auto decoded = PercentDecode(rawPath, false);
    // A malformed escape such as "%zz" makes the target bad, which the caller answers with 400.
    if (!decoded) return TargetKind::Bad;
    msg.path = std::move(*decoded);
    return TargetKind::Path;
}

// Views the same bytes as a std::string_view without copying.
std::string_view sv(boost::beast::string_view v) { return std::string_view(v.data(), v.size()); }

// Only the exact coding "chunked", with optional surrounding blanks, is accepted; "gzip, chunked"
// leads to 501.
bool isChunkedOnly(std::string_view te) {
    while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
    while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
    return EqualFold(te, "chunked");
}

// Answers on our own and closes gracefully, so that the client reads the answer
// even while it is still sending.
void refuse(FdStream& stream, int status) {
    // The drain happens only when the answer was sent; otherwise the caller just closes.
    if (stream.SendAll(plainError(status))) lingeringClose(stream.Fd());
}

void refuseTooLarge(FdStream& stream) {
    if (stream.SendAll(cannedAnswer(413, "application/json", "{\"status\":413,\"error\":\"Request Entity Too Large\"}\n",
                                    true)))
        lingeringClose(stream.Fd());
}

// One parser per request, but one buffer for the whole connection, so that bytes of a pipelined
// next request read along with this one are kept.
void serveConnection(Connection& conn) {
    FdStream stream(conn.fd);
    const ServerLimits& lim = conn.limits;
    boost::beast::flat_buffer buffer;

    for (;;) {
        beasthttp::request_parser<beasthttp::string_body> parser;
        // Beast takes a 32-bit header limit, so larger settings are clamped.
        parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(lim.maxHeaderBytes, UINT32_MAX)));
        parser.body_limit(lim.maxBodyBytes);

        error_code ec;
        try {
            beasthttp::read_header(stream, buffer, parser, ec);
        } catch (const std::length_error&) {
            // One header line too long for the field store.
            ec = beasthttp::error::header_limit;
        }
        // Socket errors and a clean end of stream close silently, since nobody is left to read an
        // answer; parse errors get 400.
        if (ec) {
            if (ec == beasthttp::error::body_limit) {
                refuseTooLarge(stream);
            } else if (ec == beasthttp::error::header_limit) {
                refuse(stream, 431);
            } else if (ec != beasthttp::error::end_of_stream && ec != boost::asio::error::eof &&
                       ec.category() != boost::system::system_category()) {
                refuse(stream, 400);
            }
            return;
        }
        auto& req = parser.get();

        // Header-section shape: too many fields, or one huge line.
        std::size_t fields = 0;
        bool tooLarge = false;
        // Limits are checked after parsing. A line counts its name, its value and 2 more bytes,
        // and the 1001st field under the default limits triggers 431.
        for (const auto& f : req) {
            if (++fields > lim.maxFields || f.name_string().size() + f.value().size() + 2 > lim.maxFieldLineBytes) {
                tooLarge = true;
                break;
            }
        }
        if (tooLarge) {
            refuse(stream, 431);
            return;
        }
        const unsigned version = req.version();
        // Beast encodes the version as major*10+minor: 1.0 is 10, 1.1 is 11, and 2.0 is 20, which
        // gets 505.
        if (version / 10 != 1) {
            refuse(stream, 505);
            return;
        }
        const bool http11 = version == 11;
        auto hosts = req.count(beasthttp::field::host);
        // HTTP/1.1 needs exactly one Host; two are refused in any version.
        if ((http11 && hosts == 0) || hosts > 1) {
            refuse(stream, 400);
            return;
        }
        if (req.count(beasthttp::field::transfer_encoding) > 0) {
            if (!isChunkedOnly(sv(req[beasthttp::field::transfer_encoding]))) {
                refuse(stream, 501);
                return;
            }
        }

        auto msg = std::make_shared<Message>();
        msg->method.assign(sv(req.method_string()));
        msg->target.assign(sv(req.target()));
        msg->versionMajor = static_cast<int>(version / 10);
        msg->versionMinor = static_cast<int>(version % 10);
        TargetKind kind = parseTarget(msg->target, *msg);
        if (kind == TargetKind::Bad || (kind == TargetKind::Asterisk && msg->method != "OPTIONS")) {
            refuse(stream, 400);
            return;
        }

        // A declared length over the limit is refused before any body bytes are read.
        const auto declared = parser.content_length();
        if (declared && *declared > lim.maxBodyBytes) {
            refuseTooLarge(stream);
            return;
        }
        // 100 Continue is sent only when a body is expected, so a client waiting on Expect can
        // start sending.
        const bool hasBody = parser.chunked() || (declared && *declared > 0);
        if (hasBody && http11 && req.count(beasthttp::field::expect) > 0 &&
            EqualFold(sv(req[beasthttp::field::expect]), "100-continue")) {
            if (!stream.SendAll("HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        // is_done is already true when the request has no body.
        if (!parser.is_done()) {
            beasthttp::read(stream, buffer, parser, ec);
            if (ec == beasthttp::error::body_limit) {
                refuseTooLarge(stream);
                return;
            }
            if (ec) {
                // The peer went away mid-body: nobody is left to answer.
                if (ec.category() != boost::system::system_category() && ec != beasthttp::error::partial_message &&
                    ec != boost::asio::error::eof) {
                    refuse(stream, 400);
                }
                return;
            }
        }

        // Beast's verdict: HTTP/1.1 keeps alive unless "Connection: close", and HTTP/1.0 only with
        // "Connection: keep-alive".
        bool keepAlive = parser.keep_alive();
        // Fields are copied in arrival order, duplicates included.
        for (const auto& f : req) msg->header.Add(sv(f.name_string()), sv(f.value()));
        msg->body = Body(std::move(req.body()));

        if (kind == TargetKind::Asterisk) {
            // "OPTIONS *" asks about the server itself, not about any resource.
            std::string out = cannedAnswer(200, "", "", !keepAlive);
            if (!stream.SendAll(out) || !keepAlive) return;
            continue;
        }

        // The writer lives on this stack frame and is finished before the next request is parsed.
        ConnWriter writer(stream, msg->method == "HEAD", http11, keepAlive);
        Request request(std::move(msg), Context::Background());
        try {
            (*conn.handler)(writer, request);
        } catch (...) {
            // A failing handler ends its own connection only.
            if (writer.Status() == 0) refuse(stream, 500);
            return;
        }
        // False covers a failed send, "Connection: close", and close-delimited bodies.
        if (!writer.Finish()) return;

        // Keep an idle connection cheap after an unusually large request.
        if (buffer.size() == 0 && buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
    }
}

void* connectionThread(void* arg) {
    // Takes ownership, so the Connection is freed however serveConnection ends.
    std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
    try {
        serveConnection(*conn);
    } catch (...) {
        // Out of memory on one connection must not take the process down.
    }
    ::close(conn->fd);
    return nullptr;
}

// Errors that concern one connection or a passing lack of resources; on these, Serve pauses and
// retries instead of stopping.
bool temporaryAcceptError(int err) {
    switch (err) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EPROTO:
        case EPERM: case ETIMEDOUT: case EHOSTUNREACH: case ENETUNREACH: case ENONET: case EAGAIN:
            return true;
        default:
            return false;
    }
}

// Only ASCII is lowered: "Address already in use" becomes "address already in use".
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
    return text;
}

std::string errnoText(int err) {
    char buf[256];
    // This strerror_r form returns a pointer that need not point into buf, so the return value is
    // used.
    const char* text = strerror_r(err, buf, sizeof buf);
    return lowerFirst(text);
}

}  // namespace

// ---- listener ----------------------------------------------------------------

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_), addr_(std::move(other.addr_)) {
    // The moved-from listener gets -1 so its destructor closes nothing.
    other.fd_ = -1;
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The listener's own socket is closed before it takes over the other's.
        Close();
        fd_ = other.fd_;
        port_ = other.port_;
        addr_ = std::move(other.addr_);
        other.fd_ = -1;
    }
    return *this;
}

Listener::~Listener() { Close(); }

// The shutdown before close is there to wake a Serve loop blocked in accept, which then returns
// its closed-connection error.
void Listener::Close() noexcept {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
}

Result<Listener> Listener::Listen(std::string_view addr) {
    const std::string prefix = "listen tcp " + std::string(addr) + ": ";
    // rfind keeps IPv6 colons in the host: "[::1]:8080" gives host "::1" once the brackets are
    // stripped, and port "8080".
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return Fail(prefix + "missing port in address");
    std::string host(addr.substr(0, colon));
    std::string portText(addr.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // At most five digits, so stoul cannot overflow; "65536" passes here and fails below, while
    // "+80" and "-1" are refused.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return Fail(prefix + "invalid port");
    unsigned long port = std::stoul(portText);
    if (port > 65535) return Fail(prefix + "invalid port");
    // "localhost" is the only name accepted; any other name fails inet_pton below as an invalid IP
    // address.
    if (host == "localhost") host = "127.0.0.1";

    sockaddr_storage ss{};
    socklen_t len = 0;
    int family;
    if (host.empty()) {
        // All interfaces, IPv6 and IPv4 alike where the system allows it.
        family = AF_INET6;
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = in6addr_any;
        s6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in6);
    } else if (host.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr) != 1) return Fail(prefix + "invalid IP address");
        s6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in6);
    } else {
        family = AF_INET;
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        if (inet_pton(AF_INET, host.c_str(), &s4->sin_addr) != 1) return Fail(prefix + "invalid IP address");
        s4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in);
    }

    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && host.empty()) {
        // No IPv6 on this machine: all IPv4 interfaces instead.
        family = AF_INET;
        ss = {};
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_addr.s_addr = htonl(INADDR_ANY);
        s4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof(sockaddr_in);
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return Fail(prefix + "socket: " + errnoText(errno));
    int one = 1, zero = 0;
    // A restart must not fail on connections of the previous run in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Clears V6ONLY so that an IPv6 socket also takes IPv4 connections where the system allows it.
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        int err = errno;
        ::close(fd);
        return Fail(prefix + "bind: " + errnoText(err));
    }
    // A backlog of 4096 pending connections; the kernel may lower it.
    if (::listen(fd, 4096) != 0) {
        int err = errno;
        ::close(fd);
        return Fail(prefix + "listen: " + errnoText(err));
    }
    // Reads back the bound address to learn the real port when port 0 was asked for.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    Listener l;
    l.fd_ = fd;
    l.port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    l.addr_ = (family == AF_INET6 ? "[::]:" : (host.empty() ? "0.0.0.0:" : host + ":")) + std::to_string(l.port_);
    return l;
}

// ---- accept loop -------------------------------------------------------------

Error Serve(Listener& listener, Handler handler, ServerLimits limits) {
    // The handler is shared by all connection threads, and the shared_ptr keeps it alive after
    // Serve returns.
    auto shared = std::make_shared<const Handler>(std::move(handler));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Threads are detached, so nothing joins them; each frees its own Connection and closes its
    // socket.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(limits.threadStackBytes, PTHREAD_STACK_MIN));

    std::chrono::milliseconds pause{0};
    for (;;) {
        // Re-read on each pass so that a Close from another thread is noticed.
        int listenFd = listener.Fd();
        if (listenFd < 0) {
            pthread_attr_destroy(&attr);
            return Error("accept tcp " + listener.Addr() + ": use of closed network connection");
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (temporaryAcceptError(err) && listener.Fd() >= 0) {
                // Out of descriptors and the like pass; wait a little longer each time.
                pause = pause.count() == 0 ? std::chrono::milliseconds(5) : std::min(pause * 2, std::chrono::milliseconds(1000));
                std::this_thread::sleep_for(pause);
                continue;
            }
            pthread_attr_destroy(&attr);
            // After Close, accept fails with EBADF or EINVAL, which is reported as a closed
            // connection.
            if (listener.Fd() < 0 || err == EBADF || err == EINVAL)
                return Error("accept tcp " + listener.Addr() + ": use of closed network connection");
            return Error("accept tcp " + listener.Addr() + ": " + errnoText(err));
        }
        pause = std::chrono::milliseconds(0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With nothrow, running out of memory drops this one connection instead of throwing out of
        // Serve.
        auto* conn = new (std::nothrow) Connection{fd, shared, limits};
        if (conn == nullptr) {
            ::close(fd);
            continue;
        }
        pthread_t tid;
        if (pthread_create(&tid, &attr, connectionThread, conn) != 0) {
            // No thread to spare: this connection is dropped, the server goes on.
            ::close(fd);
            delete conn;
        }
    }
}

// Uses the default ServerLimits.
Error ListenAndServe(std::string_view addr, Handler handler) {
    auto listener = Listener::Listen(addr);
    if (!listener) return listener.error();
    return Serve(*listener, std::move(handler));
}

}  // namespace platform::http

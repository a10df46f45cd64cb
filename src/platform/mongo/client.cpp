#include "platform/mongo/client.hpp"

#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::mongo {

// Not in the driver's public headers, but exported: the stream factory every
// client uses unless told otherwise. `user_data` is the mongoc_client_t.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host,
                                                                   void* user_data, bson_error_t* error);

namespace {

using namespace std::chrono_literals;

// Server selection waits this long per attempt when the connection string sets
// no serverSelectionTimeoutMS; attempts repeat until the operation's deadline.
constexpr std::int32_t kSelectionSliceMs = 250;
// Without a deadline, selection gives up after the driver's usual 30 seconds.
constexpr auto kSelectionBudgetWithoutDeadline = 30s;

// The driver sets itself up when the program is loaded, before main, and
// keeps its counters in a shared-memory file named after the process ID that
// only a clean exit removes. This process ends through _Exit or a signal, so
// the name is dropped as soon as the program starts (the mapping stays valid);
// a file left behind would make a later process with the same ID warn on the
// console.
const bool counterFileUnlinked = [] {
    const std::string counters = "/mongoc-" + std::to_string(::getpid());
    return ::shm_unlink(counters.c_str()) == 0;
}();

void initDriver() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_init();
        // The driver's own log lines would reach the console; nothing but the
        // start-up lines may.
        mongoc_log_set_handler(nullptr, nullptr);
    });
}

// ---- Deadline-bound connections -------------------------------------------
//
// The driver reads and writes with the pool's socketTimeoutMS (five minutes by
// default), which a stopped server would hold for its whole length. Every
// connection of a leased client is wrapped so that each read and write waits
// at most until the deadline of the operation running on this thread.

thread_local std::optional<Clock::time_point> tDeadline;

class DeadlineScope {
public:
    explicit DeadlineScope(const ContextPtr& ctx) : saved_(tDeadline) { tDeadline = ctx->Deadline(); }
    ~DeadlineScope() { tDeadline = saved_; }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    std::optional<Clock::time_point> saved_;
};

// How close to its deadline a driver error counts as the deadline passing.
constexpr auto kDeadlineMargin = std::chrono::milliseconds(20);

constexpr int kDeadlineStreamType = 0x4155;  // any value the driver does not use

struct DeadlineStream {
    mongoc_stream_t vtable;  // first: the driver sees a mongoc_stream_t*
    mongoc_stream_t* inner;
    bool timedOut;
};

DeadlineStream* self(mongoc_stream_t* s) { return reinterpret_cast<DeadlineStream*>(s); }

// The driver's timeout for one call cut to the time left; false when none is left.
bool clampTimeout(int32_t& timeoutMs) {
    if (!tDeadline) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*tDeadline - Clock::now()).count();
    if (left <= 0) return false;
    if (left > INT32_MAX) left = INT32_MAX;
    if (timeoutMs < 0 || timeoutMs > left) timeoutMs = static_cast<int32_t>(left);
    return true;
}

void dsDestroy(mongoc_stream_t* s) {
    mongoc_stream_destroy(self(s)->inner);
    delete self(s);
}
int dsClose(mongoc_stream_t* s) { return mongoc_stream_close(self(s)->inner); }
int dsFlush(mongoc_stream_t* s) { return mongoc_stream_flush(self(s)->inner); }

ssize_t dsWritev(mongoc_stream_t* s, mongoc_iovec_t* iov, size_t n, int32_t timeoutMs) {
    if (!clampTimeout(timeoutMs)) {
        self(s)->timedOut = true;
        errno = ETIMEDOUT;
        return -1;
    }
    return mongoc_stream_writev(self(s)->inner, iov, n, timeoutMs);
}

ssize_t dsReadv(mongoc_stream_t* s, mongoc_iovec_t* iov, size_t n, size_t minBytes, int32_t timeoutMs) {
    if (!clampTimeout(timeoutMs)) {
        self(s)->timedOut = true;
        errno = ETIMEDOUT;
        return -1;
    }
    return mongoc_stream_readv(self(s)->inner, iov, n, minBytes, timeoutMs);
}

int dsSetsockopt(mongoc_stream_t* s, int level, int name, void* value, mongoc_socklen_t len) {
    return mongoc_stream_setsockopt(self(s)->inner, level, name, value, len);
}
mongoc_stream_t* dsBase(mongoc_stream_t* s) { return self(s)->inner; }
bool dsCheckClosed(mongoc_stream_t* s) { return mongoc_stream_check_closed(self(s)->inner); }
// mongoc_stream_poll works on the innermost streams itself.
ssize_t dsPoll(mongoc_stream_poll_t* streams, size_t n, int32_t timeoutMs) {
    return mongoc_stream_poll(streams, n, timeoutMs);
}
bool dsTimedOut(mongoc_stream_t* s) { return self(s)->timedOut || mongoc_stream_timed_out(self(s)->inner); }
bool dsShouldRetry(mongoc_stream_t* s) { return mongoc_stream_should_retry(self(s)->inner); }

mongoc_stream_t* deadlineInitiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* client,
                                   bson_error_t* error) {
    mongoc_stream_t* inner = mongoc_client_default_stream_initiator(uri, host, client, error);
    if (inner == nullptr) return nullptr;
    auto* ds = new DeadlineStream{};
    ds->vtable.type = kDeadlineStreamType;
    ds->vtable.destroy = dsDestroy;
    ds->vtable.close = dsClose;
    ds->vtable.flush = dsFlush;
    ds->vtable.writev = dsWritev;
    ds->vtable.readv = dsReadv;
    ds->vtable.setsockopt = dsSetsockopt;
    ds->vtable.get_base_stream = dsBase;
    ds->vtable.check_closed = dsCheckClosed;
    ds->vtable.poll = dsPoll;
    ds->vtable.failed = nullptr;  // the driver then destroys the stream
    ds->vtable.timed_out = dsTimedOut;
    ds->vtable.should_retry = dsShouldRetry;
    ds->inner = inner;
    return &ds->vtable;
}

// ---- Leases and handles ----------------------------------------------------

// One pooled client, held by this thread for one operation.
class Lease {
public:
    Lease(mongoc_client_pool_t* pool, mongoc_client_t* c) : pool_(pool), c_(c) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), c_(std::exchange(o.c_, nullptr)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (c_ != nullptr) mongoc_client_pool_push(pool_, c_);
    }
    mongoc_client_t* get() const noexcept { return c_; }

private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* c_;
};

Result<Lease> takeLease(mongoc_client_pool_t* pool, const ContextPtr& ctx) {
    mongoc_client_t* c = nullptr;
    if (!ctx->Deadline()) {
        c = mongoc_client_pool_pop(pool);
    } else {
        // The pool blocks without limit when all its clients are out; wait in
        // short steps instead so that the deadline still holds.
        auto pause = 1ms;
        while ((c = mongoc_client_pool_try_pop(pool)) == nullptr) {
            if (auto e = ctx->Err()) return Fail(*e);
            auto left = *ctx->Remaining();
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    if (c == nullptr) return Fail("mongo: no client available from the pool");
    mongoc_client_set_stream_initiator(c, deadlineInitiator, c);
    return Lease(pool, c);
}

struct CollectionDeleter {
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

struct CursorDeleter {
    void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// A reply that the driver initialises on every path.
struct Reply {
    bson_t doc;
    Reply() { bson_init(&doc); }
    ~Reply() { bson_destroy(&doc); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

std::optional<CodedMessage> codedMessage(const bson_t* doc) {
    bson_iter_t it;
    CodedMessage m;
    bool any = false;
    if (bson_iter_init_find(&it, doc, "code") && BSON_ITER_HOLDS_NUMBER(&it)) {
        m.code = static_cast<std::int32_t>(bson_iter_as_int64(&it));
        any = true;
    }
    if (bson_iter_init_find(&it, doc, "errmsg") && BSON_ITER_HOLDS_UTF8(&it)) {
        std::uint32_t len = 0;
        const char* p = bson_iter_utf8(&it, &len);
        m.message.assign(p, len);
        any = true;
    }
    if (!any) return std::nullopt;
    return m;
}

// The write errors and write-concern error of a reply; false when it has none.
bool readWriteFailure(const bson_t* reply, Error& out) {
    bool found = false;
    bson_iter_t it, child;
    if (bson_iter_init_find(&it, reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
        while (bson_iter_next(&child)) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
            const std::uint8_t* data = nullptr;
            std::uint32_t len = 0;
            bson_iter_document(&child, &len, &data);
            bson_t sub;
            if (!bson_init_static(&sub, data, len)) continue;
            if (auto m = codedMessage(&sub)) {
                out.writeErrors.push_back(std::move(*m));
                found = true;
            }
        }
    }
    auto concern = [&](const bson_t* d) {
        if (auto m = codedMessage(d)) {
            out.writeConcernError = std::move(*m);
            found = true;
        }
    };
    // Bulk replies list them under "writeConcernErrors", command replies under
    // "writeConcernError"; either way there is at most one.
    if (bson_iter_init_find(&it, reply, "writeConcernErrors") && BSON_ITER_HOLDS_ARRAY(&it) &&
        bson_iter_recurse(&it, &child) && bson_iter_next(&child) && BSON_ITER_HOLDS_DOCUMENT(&child)) {
        const std::uint8_t* data = nullptr;
        std::uint32_t len = 0;
        bson_iter_document(&child, &len, &data);
        bson_t sub;
        if (bson_init_static(&sub, data, len)) concern(&sub);
    } else if (bson_iter_init_find(&it, reply, "writeConcernError") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        const std::uint8_t* data = nullptr;
        std::uint32_t len = 0;
        bson_iter_document(&it, &len, &data);
        bson_t sub;
        if (bson_init_static(&sub, data, len)) concern(&sub);
    }
    return found;
}

// The driver's error as a value. A passed deadline (or a cancellation) wins over
// whatever the driver made of it, so callers see one text for it.
Error convert(const bson_error_t& e, const ContextPtr& ctx, const bson_t* reply = nullptr) {
    // The driver counts its socket time-outs on a clock of its own and may give
    // up a moment before the deadline that cut them: an error that close to
    // the deadline is the deadline's.
    if (auto left = ctx->Remaining(); left && *left <= kDeadlineMargin) std::this_thread::sleep_for(*left);
    if (auto ce = ctx->Err()) return *ce;
    Error out(e.message);
    if (e.domain == MONGOC_ERROR_SERVER || e.domain == MONGOC_ERROR_WRITE_CONCERN) {
        out.kind = ErrorKind::Server;
        out.code = static_cast<std::int32_t>(e.code);
    }
    if (reply != nullptr) {
        Error wf(e.message, ErrorKind::WriteFailure);
        wf.code = static_cast<std::int32_t>(e.code);
        if (readWriteFailure(reply, wf)) return wf;
    }
    return out;
}

// Picks a server for this operation, retrying short selection attempts until
// the context's deadline so that an unreachable server cannot hold the caller
// longer than that.
Result<std::uint32_t> selectServer(mongoc_client_t* c, const ContextPtr& ctx, bool forWrites) {
    const auto start = Clock::now();
    for (;;) {
        if (auto e = ctx->Err()) return Fail(*e);
        const auto attempt = Clock::now();
        bson_error_t err{};
        mongoc_server_description_t* sd =
            mongoc_client_select_server(c, forWrites, forWrites ? nullptr : mongoc_client_get_read_prefs(c), &err);
        if (sd != nullptr) {
            std::uint32_t id = mongoc_server_description_id(sd);
            mongoc_server_description_destroy(sd);
            return id;
        }
        if (auto e = ctx->Err()) return Fail(*e);
        if (!ctx->Deadline() && Clock::now() - start >= kSelectionBudgetWithoutDeadline) return Fail(Error(err.message));
        // An attempt that fails at once (not by waiting) must not spin.
        if (Clock::now() - attempt < 20ms) {
            auto pause = ctx->Deadline() ? std::min<Clock::duration>(50ms, *ctx->Remaining()) : Clock::duration(50ms);
            std::this_thread::sleep_for(pause);
        }
    }
}

// The time the server may spend, for maxTimeMS; nullopt without a deadline.
std::optional<std::int64_t> maxTimeMs(const ContextPtr& ctx) {
    auto left = ctx->Remaining();
    if (!left) return std::nullopt;
    return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(*left).count());
}

// Checks that need no server, then a leased client bound to the context's
// deadline and a selected server for `fn(client, serverId)`.
template <class Fn>
auto run(const Client* client, const std::string& db, const ContextPtr& ctx, bool forWrites, Fn&& fn)
    -> decltype(fn(static_cast<mongoc_client_t*>(nullptr), std::uint32_t{})) {
    if (db.empty()) return Fail(std::string(kEmptyDatabaseName));
    if (auto e = ctx->Err()) return Fail(*e);
    auto lease = takeLease(client->Pool(), ctx);
    if (!lease) return Fail(lease.error());
    DeadlineScope scope(ctx);
    auto server = selectServer(lease->get(), ctx, forWrites);
    if (!server) return Fail(server.error());
    return fn(lease->get(), *server);
}

CollectionPtr collectionOf(mongoc_client_t* c, const std::string& db, const std::string& name) {
    return CollectionPtr(mongoc_client_get_collection(c, db.c_str(), name.c_str()));
}

bool isDuplicateCode(std::int32_t code, const std::string& message) {
    return code == 11000 || code == 11001 || code == 12582 ||
           (code == 16460 && message.find(" E11000 ") != std::string::npos);
}

}  // namespace

// ---- Client ----------------------------------------------------------------

Result<std::unique_ptr<Client>> Client::Connect(const ContextPtr& ctx, std::string_view uriText) {
    if (auto e = ctx->Err()) return Fail(*e);
    initDriver();
    // The driver reads a C string; a NUL inside would silently cut the text.
    if (uriText.find('\0') != std::string_view::npos) return Fail("invalid connection string: it holds a NUL byte");
    const std::string text(uriText);
    bson_error_t err{};
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(mongoc_uri_new_with_error(text.c_str(), &err),
                                                                     mongoc_uri_destroy);
    if (!uri) return Fail(Error(err.message));
    if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS)) {
        mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kSelectionSliceMs);
    }
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri.get(), &err);
    if (pool == nullptr) return Fail(Error(err.message));
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    return std::unique_ptr<Client>(new Client(pool));
}

Client::~Client() { mongoc_client_pool_destroy(pool_); }

Status Client::Ping(const ContextPtr& ctx) const {
    return run(this, "admin", ctx, false, [&](mongoc_client_t* c, std::uint32_t server) -> Status {
        Document cmd;
        cmd.AppendInt32("ping", 1);
        Reply reply;
        bson_error_t err{};
        if (!mongoc_client_command_simple_with_server_id(c, "admin", cmd.Raw(), mongoc_client_get_read_prefs(c),
                                                         server, &reply.doc, &err)) {
            return Fail(convert(err, ctx));
        }
        return {};
    });
}

Collection Database::GetCollection(std::string name) const { return Collection(client_, name_, std::move(name)); }

// ---- Collection ------------------------------------------------------------

Result<Document> Collection::FindOne(const ContextPtr& ctx, const Document& filter) const {
    return run(client_, db_, ctx, false, [&](mongoc_client_t* c, std::uint32_t server) -> Result<Document> {
        auto coll = collectionOf(c, db_, name_);
        Document opts;
        opts.AppendInt64("limit", 1).AppendBool("singleBatch", true).AppendInt64("serverId", server);
        if (auto ms = maxTimeMs(ctx)) opts.AppendInt64("maxTimeMS", *ms);
        CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.Raw(), opts.Raw(), nullptr));
        const bson_t* found = nullptr;
        if (mongoc_cursor_next(cursor.get(), &found)) {
            bson_t* copy = bson_copy(found);
            if (copy == nullptr) return Fail("mongo: out of memory");
            return Document(copy);
        }
        bson_error_t err{};
        const bson_t* replyDoc = nullptr;
        if (mongoc_cursor_error_document(cursor.get(), &err, &replyDoc)) return Fail(convert(err, ctx));
        return Fail(Error(std::string(kNoDocuments), ErrorKind::NoDocuments));
    });
}

Result<ObjectId> Collection::InsertOne(const ContextPtr& ctx, const Document& doc) const {
    if (doc.Has("_id")) return Fail("mongo: the document to insert already holds _id");
    return run(client_, db_, ctx, true, [&](mongoc_client_t* c, std::uint32_t) -> Result<ObjectId> {
        auto coll = collectionOf(c, db_, name_);
        const ObjectId id = ObjectId::New();
        Document full;
        full.AppendObjectId("_id", id);
        if (!bson_concat(full.Raw(), doc.Raw())) return Fail("mongo: document too large");
        Reply reply;
        bson_error_t err{};
        if (!mongoc_collection_insert_one(coll.get(), full.Raw(), nullptr, &reply.doc, &err)) {
            return Fail(convert(err, ctx, &reply.doc));
        }
        return id;
    });
}

Result<std::string> Collection::CreateIndex(const ContextPtr& ctx, std::string_view field, bool unique) const {
    return run(client_, db_, ctx, true, [&](mongoc_client_t* c, std::uint32_t server) -> Result<std::string> {
        const std::string name = std::string(field) + "_1";
        Document key;
        key.AppendInt32(field, 1);
        Document index;
        index.AppendDocument("key", key).AppendText("name", name).AppendBool("unique", unique);
        Document cmd;
        cmd.AppendText("createIndexes", name_).AppendArrayOf("indexes", index);
        if (auto ms = maxTimeMs(ctx)) cmd.AppendInt64("maxTimeMS", *ms);
        Document opts;
        opts.AppendInt64("serverId", server);
        Reply reply;
        bson_error_t err{};
        if (!mongoc_client_write_command_with_opts(c, db_.c_str(), cmd.Raw(), opts.Raw(), &reply.doc, &err)) {
            return Fail(convert(err, ctx, &reply.doc));
        }
        return name;
    });
}

Result<std::vector<Document>> Collection::ListIndexes(const ContextPtr& ctx) const {
    return run(client_, db_, ctx, false, [&](mongoc_client_t* c, std::uint32_t) -> Result<std::vector<Document>> {
        auto coll = collectionOf(c, db_, name_);
        CursorPtr cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
        std::vector<Document> out;
        const bson_t* d = nullptr;
        while (mongoc_cursor_next(cursor.get(), &d)) {
            bson_t* copy = bson_copy(d);
            if (copy == nullptr) return Fail("mongo: out of memory");
            out.emplace_back(copy);
        }
        bson_error_t err{};
        if (mongoc_cursor_error(cursor.get(), &err)) return Fail(convert(err, ctx));
        return out;
    });
}

Result<std::int64_t> Collection::CountDocuments(const ContextPtr& ctx, const Document& filter) const {
    return run(client_, db_, ctx, false, [&](mongoc_client_t* c, std::uint32_t) -> Result<std::int64_t> {
        auto coll = collectionOf(c, db_, name_);
        Reply reply;
        bson_error_t err{};
        std::int64_t n = mongoc_collection_count_documents(coll.get(), filter.Raw(), nullptr, nullptr, &reply.doc, &err);
        if (n < 0) return Fail(convert(err, ctx));
        return n;
    });
}

Status Collection::Drop(const ContextPtr& ctx) const {
    return run(client_, db_, ctx, true, [&](mongoc_client_t* c, std::uint32_t) -> Status {
        auto coll = collectionOf(c, db_, name_);
        bson_error_t err{};
        // Dropping what does not exist is no failure.
        if (!mongoc_collection_drop_with_opts(coll.get(), nullptr, &err) && err.code != 26) return Fail(convert(err, ctx));
        return {};
    });
}

bool IsDuplicateKeyError(const Error& err) {
    switch (err.kind) {
        case ErrorKind::Server: return isDuplicateCode(err.code, err.message);
        case ErrorKind::WriteFailure:
            if (err.writeConcernError && isDuplicateCode(err.writeConcernError->code, err.writeConcernError->message)) {
                return true;
            }
            return std::any_of(err.writeErrors.begin(), err.writeErrors.end(),
                               [](const CodedMessage& m) { return isDuplicateCode(m.code, m.message); });
        default: return false;
    }
}

}  // namespace platform::mongo

#if defined(__SANITIZE_THREAD__)
// The driver is not built with ThreadSanitizer: its reference counts and
// atomics are invisible, so the memory calls it makes (malloc/free, str*) on
// topology descriptions shared with its monitor threads look like races.
// Only reports with a driver frame in them are hidden; our code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libbson-1.0.so.0\n"
           "race:libmongoc-1.0.so.0\n";
}
#endif
